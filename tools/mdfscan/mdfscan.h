#pragma once

#include <QStringList>

namespace mdfscan {
int Run(const QStringList& args);
}
