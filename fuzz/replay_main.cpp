// Runs a fuzz entry point over every file of the given folders (or files):
// the stored seeds and the inputs that once crashed, as a normal test.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static void runFile(const std::filesystem::path& p, size_t& count) {
    std::ifstream in(p, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    ++count;
}

int main(int argc, char** argv) {
    size_t count = 0;
    const uint8_t empty[1] = {0};
    LLVMFuzzerTestOneInput(empty, 0);
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path root(argv[i]);
        std::error_code ec;
        if (std::filesystem::is_regular_file(root, ec)) {
            runFile(root, count);
            continue;
        }
        if (!std::filesystem::is_directory(root, ec)) continue;
        for (auto& e : std::filesystem::recursive_directory_iterator(root, ec))
            if (e.is_regular_file()) runFile(e.path(), count);
    }
    std::printf("replayed %zu inputs\n", count);
    return 0;
}
