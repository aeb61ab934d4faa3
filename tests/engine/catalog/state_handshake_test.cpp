/*
 * Tests the single shared CRecoveryState and the handshake by which a worker thread waits for an
 * answer from the interface. ProgressAndWait, run on a worker, emits SHOW_PROGRESSBAR and blocks
 * until SetGuiHandshake gives an answer after that signal. An answer set beforehand does not
 * release it, and the waiting side clears the answer it takes. WaitGuiHandshake returns the
 * answer, and its timed form returns 0 when none comes. The file also checks the DPI scale steps
 * and that a new CSqlRecoveryTool starts with empty lists, no open file and a cleared preview
 * text.
 */
#include "catalog/recovery_state.h"
#include "catalog/sql_recovery_tool.h"

#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>

namespace {

TEST(RecoveryState, InstanceIsOneObject) {
    CRecoveryState* a = CRecoveryState::Instance();
    CRecoveryState* b = CRecoveryState::Instance();
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->ParentRect.Width(), 0);
    EXPECT_EQ(a->ParentRect.Height(), 0);
}

TEST(RecoveryState, ScaleFactorByDpi) {
    // Below 120 dpi the factor is dpi / 96 with no rounding, so 72 gives 0.75 and 110 gives about
    // 1.1458. From 120 it steps: 120 to 143 give 1.25, 144 to 167 give 1.5, and 168 and above stay
    // at 1.75, even at 400.
    const std::pair<int, float> cases[] = {
        {96, 1.0f}, {110, 110.0f / 96.0f}, {72, 0.75f}, {119, 119.0f / 96.0f}, {120, 1.25f},
        {143, 1.25f}, {144, 1.5f}, {167, 1.5f}, {168, 1.75f}, {192, 1.75f}, {400, 1.75f}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(ScaleFactorForDpi(c.first), c.second) << c.first;
    EXPECT_NEAR(ScaleFactorForDpi(110), 1.1458333f, 1e-6);
}

TEST(EngineObject, NewEngineIsEmpty) {
    // The preview text is set before the engine is built, so finding it empty afterwards shows
    // that construction clears the shared text.
    CRecoveryState::Instance()->PreviewText = QStringLiteral("dbo.Table1");
    CSqlRecoveryTool engine;
    EXPECT_TRUE(CRecoveryState::Instance()->PreviewText.isEmpty());
    EXPECT_TRUE(engine.TableList.IsEmpty());
    EXPECT_TRUE(engine.ObjectRowPages.isEmpty());
    EXPECT_TRUE(engine.ColumnRowPages.isEmpty());
    EXPECT_TRUE(engine.DataFiles.isEmpty());
    EXPECT_EQ(engine.CurrentTable, nullptr);
    EXPECT_EQ(engine.MdfOpen, 0);
    // A descriptor of -1 means no data file is open.
    EXPECT_EQ(engine.MdfDescriptor, -1);
    EXPECT_EQ(engine.PreviewMode, 0);
    EXPECT_EQ(engine.CollectLobBytes, 0);
    // Nothing was opened, so closing does nothing.
    engine.CloseDataFile();
    EXPECT_EQ(engine.MdfDescriptor, -1);
}

// Runs one progress step on its own thread, as the worker does.
class ProgressWorker : public QThread {
public:
    // Keeps a reference, so the engine must outlive the thread.
    explicit ProgressWorker(CSqlRecoveryTool& engine) : engine_(engine) {}
    // ProgressAndWait emits the progress signal and then blocks this thread until an answer
    // arrives.
    void run() override { engine_.ProgressAndWait(1, 10); }

private:
    CSqlRecoveryTool& engine_;
};

// Polls every millisecond until the flag is set or the time is up, then returns the flag's final
// value, so a flag set right at the deadline still counts.
bool WaitFor(const std::atomic<int>& flag, int ms) {
    QElapsedTimer t;
    t.start();
    while (!flag.load() && t.elapsed() < ms) QThread::msleep(1);
    return flag.load() != 0;
}

TEST(Handshake, OnlyAFreshAnswerReleasesTheWorker) {
    CRecoveryState* st = CRecoveryState::Instance();
    CSqlRecoveryTool engine;
    std::atomic<int> signalled{0};
    // The slot sees the signal but answers later, from the test thread.
    QObject::connect(&engine, &CSqlRecoveryTool::SHOW_PROGRESSBAR, &engine,
                     [&](int, int) { signalled = 1; }, Qt::DirectConnection);
    // The slot above is connected directly because the test thread runs no event loop, so a queued
    // slot would never run. The answer set here comes before the worker asks its question.
    st->SetGuiHandshake(1);  // stale answer of an earlier question
    ProgressWorker worker(engine);
    worker.start();
    ASSERT_TRUE(WaitFor(signalled, 5000));
    // Still running after 100 ms means the earlier answer did not release it.
    EXPECT_FALSE(worker.wait(100)) << "released by a stale answer";
    // An answer given after the signal releases the worker.
    st->SetGuiHandshake(1);
    EXPECT_TRUE(worker.wait(5000));
    EXPECT_EQ(st->GuiHandshake.load(), 0);  // the worker clears the answer it took
}

TEST(Handshake, WaitReturnsTheAnswerAndClearsIt) {
    CRecoveryState* st = CRecoveryState::Instance();
    for (uint8_t answer : {uint8_t(1), uint8_t(2)}) {
        st->ClearGuiHandshake();
        std::atomic<int> got{0};
        // The waiter blocks in WaitGuiHandshake until an answer is set, then stores whatever the
        // call returns.
        QThread* waiter = QThread::create([&] { got = st->WaitGuiHandshake(); });
        waiter->start();
        // Not finished after 50 ms: the wait does not return while the handshake is clear.
        EXPECT_FALSE(waiter->wait(50));
        st->SetGuiHandshake(answer);
        EXPECT_TRUE(waiter->wait(5000));
        EXPECT_EQ(got.load(), answer);
        EXPECT_EQ(st->GuiHandshake.load(), 0);
        delete waiter;
    }
}

TEST(Handshake, TimedWaitGivesUpWithZero) {
    CRecoveryState* st = CRecoveryState::Instance();
    st->ClearGuiHandshake();
    // When no answer comes within 20 ms, the timed wait returns 0, the cleared value.
    EXPECT_EQ(st->WaitGuiHandshakeFor(20), 0);
}

}  // namespace
