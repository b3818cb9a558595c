#pragma once

#include "cardrecord/vcardexchange.h"

#include <QFile>
#include <QString>
#include <vector>

// A vCard file read a batch of contacts at a time, so that an address book of a hundred thousand
// contacts is stored without holding it all in memory. check() reads the whole file once first:
// a file that is no vCard fails there, before anything was stored.
class VCardFileReader {
public:
    // Fails with "无法打开…" when the file cannot be read.
    explicit VCardFileReader(const QString& path);

    // Reads every contact once, keeping none. Fails with the vCard reader's error (its line
    // numbers those of the file).
    void check();
    // The next batch of contacts from the start of the file on; empty at its end.
    std::vector<VCard::Contact> next();

private:
    QByteArray nextChunk(int& firstLine);

    QString m_path;
    QFile m_file;
    int m_line = 0;
};
