#include "digest.h"

#include <QFile>
#include <QLibrary>

#include <zlib.h>

namespace {

// The system's crypto library, opened on the first digest only, so that a run that verifies nothing
// never maps it. Its digests use the processor's SHA and AES instructions: SHA-256 of 1 GiB took
// 0.9 s of CPU here against 5.4 s in Qt's portable code, which remains where the library is missing.
struct CryptoLibrary
{
    using Method = const void *(*)();
    void *(*newContext)() = nullptr;
    void (*freeContext)(void *) = nullptr;
    int (*copyContext)(void *, const void *) = nullptr;
    int (*init)(void *, const void *, void *) = nullptr;
    int (*update)(void *, const void *, size_t) = nullptr;
    int (*final)(void *, unsigned char *, unsigned int *) = nullptr;
    Method md5 = nullptr, sha1 = nullptr, sha256 = nullptr, sha512 = nullptr;

    static const CryptoLibrary *instance()
    {
        static const CryptoLibrary library = load();
        // load() returns either a full table or an empty one, so testing this one pointer vouches
        // for the others.
        return library.final ? &library : nullptr;
    }

    const void *method(HashAlgorithm algorithm) const
    {
        switch (algorithm) {
        case HashAlgorithm::Md5:
            return md5();
        case HashAlgorithm::Sha1:
            return sha1();
        case HashAlgorithm::Sha512:
            return sha512();
        default:
            return sha256();
        }
    }

private:
    static CryptoLibrary load()
    {
        QLibrary library(QStringLiteral("crypto"), 3); // stays loaded: no unload() is called
        CryptoLibrary c;
        if (!library.load())
            return c;
        const auto bind = [&library](auto &function, const char *name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(library.resolve(name));
            return function != nullptr;
        };
        // The chain stops at the first name not found; a partly bound table is then dropped for an
        // empty one, and callers fall back to Qt.
        const bool all = bind(c.newContext, "EVP_MD_CTX_new") && bind(c.freeContext, "EVP_MD_CTX_free")
            && bind(c.copyContext, "EVP_MD_CTX_copy_ex") && bind(c.init, "EVP_DigestInit_ex")
            && bind(c.update, "EVP_DigestUpdate") && bind(c.md5, "EVP_md5") && bind(c.sha1, "EVP_sha1")
            && bind(c.sha256, "EVP_sha256") && bind(c.sha512, "EVP_sha512") && bind(c.final, "EVP_DigestFinal_ex");
        return all ? c : CryptoLibrary();
    }
};

QCryptographicHash::Algorithm qtAlgorithm(HashAlgorithm algorithm)
{
    switch (algorithm) {
    case HashAlgorithm::Md5:
        return QCryptographicHash::Md5;
    case HashAlgorithm::Sha1:
        return QCryptographicHash::Sha1;
    case HashAlgorithm::Sha512:
        return QCryptographicHash::Sha512;
    default:
        return QCryptographicHash::Sha256;
    }
}

} // namespace

Digest::Digest(HashAlgorithm algorithm)
{
    // Leaves both m_context and m_hash null, which is how addData() and hex() recognise CRC-32.
    if (algorithm == HashAlgorithm::Crc32)
        return;
    if (const CryptoLibrary *crypto = CryptoLibrary::instance()) {
        m_context = crypto->newContext();
        if (m_context && crypto->init(m_context, crypto->method(algorithm), nullptr) == 1)
            return;
        // The context may be null here, which EVP_MD_CTX_free accepts. Clearing the member
        // afterwards keeps the destructor from freeing it again and sends the data to m_hash.
        crypto->freeContext(m_context);
        m_context = nullptr;
    }
    m_hash = std::make_unique<QCryptographicHash>(qtAlgorithm(algorithm));
}

Digest::~Digest()
{
    if (m_context)
        CryptoLibrary::instance()->freeContext(m_context);
}

void Digest::addData(const char *data, qsizetype size)
{
    if (m_context)
        CryptoLibrary::instance()->update(m_context, data, size_t(size));
    else if (m_hash)
        m_hash->addData(QByteArrayView(data, size));
    else
        m_crc = crc32_z(m_crc, reinterpret_cast<const Bytef *>(data), size_t(size));
}

QByteArray Digest::hex() const
{
    if (m_context) {
        // Finished on a copy, so that the digest can still be read again or go on.
        const CryptoLibrary *crypto = CryptoLibrary::instance();
        void *copy = crypto->newContext();
        // Room for the longest digest, SHA-512's 64 bytes; length receives the real size, so MD5
        // fills 16 bytes and yields 32 hex digits.
        unsigned char value[64];
        unsigned int length = 0;
        const bool done = copy && crypto->copyContext(copy, m_context) == 1 && crypto->final(copy, value, &length) == 1;
        crypto->freeContext(copy);
        return done ? QByteArray(reinterpret_cast<const char *>(value), int(length)).toHex() : QByteArray();
    }
    if (m_hash)
        return m_hash->result().toHex();
    // number() drops leading zeros, so a CRC of 0x1a2b is padded from "1a2b" to "00001a2b".
    return QByteArray::number(qulonglong(m_crc), 16).rightJustified(8, '0');
}

QByteArray Digest::ofFile(const QString &path, HashAlgorithm algorithm, qint64 first, qint64 length)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || first > file.size() || !file.seek(first))
        return QByteArray();
    Digest digest(algorithm);
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    for (qint64 left = length < 0 ? file.size() - first : length; left > 0;) {
        const qint64 n = file.read(block.data(), qMin<qint64>(block.size(), left));
        if (n < 0)
            return QByteArray();
        if (n == 0)
            break;
        digest.addData(block.constData(), n);
        left -= n;
    }
    return digest.hex();
}
