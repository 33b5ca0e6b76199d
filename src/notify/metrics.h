#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace morvane::notify {

// What a run leaves for the monitoring a business already runs: a file in
// the Prometheus text format that the node exporter's textfile collector
// reads from "Olcum Klasoru".

struct DatabaseMetrics {
    QString database;
    QDateTime lastSuccess;        // the last good backup; invalid: none (0)
    qint64 lastSuccessBytes = 0;  // its archive's size
    QDateTime lastRemoteCopy;     // the last good copy elsewhere; invalid: none or not known (0)
};

struct RunMetrics {
    QString server;
    QDateTime started;
    QDateTime ended;
    bool succeeded = false;
    QList<DatabaseMetrics> databases;  // a line each, labelled with the server and the database
};

inline QString metricsFileName() {
    return QStringLiteral("morvane_backup.prom");
}

// The file's text: each metric's # HELP and # TYPE, then a sample per database.
QByteArray metricsText(const RunMetrics& m);

// Writes the file into `folder` at once (a new file renamed over the old one,
// so the collector never reads half of it). False with the Turkish reason in
// `error` when it could not.
bool writeMetrics(const QString& folder, const RunMetrics& m, QString* error);

}  // namespace morvane::notify
