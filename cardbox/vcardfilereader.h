#pragma once

#include "cardbox/cardstore.h"
#include "cardrecord/vcardexchange.h"

#include <QFile>
#include <QString>
#include <functional>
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

// Every contact of the vCard file at path stored through store (named after each card, namesakes
// beside each other, an equal card not twice, its vCard kept beside it), a batch at a time: each
// batch's outcomes and the rows of the cards written go to batchDone, so that neither the file
// nor its cards are ever all in memory. Nothing is stored when the file cannot be read as vCards;
// fails then with the reason.
using ImportBatch = std::function<void(std::vector<CardStore::Outcome>&&, std::vector<CollectionRow>&&)>;
void ImportVCardFile(CardStore& store, const QString& path, const ImportBatch& batchDone);
