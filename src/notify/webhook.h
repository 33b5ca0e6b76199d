#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <optional>

#include "notify/transfer.h"

namespace morvane::notify {

// Posts `json` to the web hook at `url` once; any 2xx answer is a success.
// Blocks: on a worker thread only.
std::optional<TransferFailure> postWebHookOnce(const QString& url, const QByteArray& json,
                                               const QString& caFile,
                                               const std::atomic_bool* cancel);

// The hook as a log may name it: scheme and host, since a hook's path or
// query often is its secret.
QString hookForLog(const QString& url);

}  // namespace morvane::notify
