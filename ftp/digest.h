// A file's digest computed here, over the bytes as they pass or by one read of the file, to set
// beside the one the server gives.
#pragma once

#include "ftphash.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <memory>

class Digest
{
public:
    explicit Digest(HashAlgorithm algorithm);
    ~Digest();
    Digest(const Digest &) = delete;
    Digest &operator=(const Digest &) = delete;

    void addData(const char *data, qsizetype size);
    // Lower-case hex, as parseHashReply gives the server's.
    QByteArray hex() const;
    // The digest of a file's content, or of its bytes from first on, at most length of them (-1:
    // to its end); empty when it cannot be read or does not reach first.
    static QByteArray ofFile(const QString &path, HashAlgorithm algorithm, qint64 first = 0, qint64 length = -1);

private:
    void *m_context = nullptr;                  // the crypto library's, when it is there
    std::unique_ptr<QCryptographicHash> m_hash; // else Qt's own code; neither for CRC-32
    unsigned long m_crc = 0;
};
