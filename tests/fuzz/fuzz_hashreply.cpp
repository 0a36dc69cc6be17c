// FEAT and hash replies as the reader assembles them: what a server offers, and the digest each
// command's reply gives, which is always lower-case hex of the algorithm's length.
#include "ftp/digest.h"
#include "ftp/ftphash.h"
#include "ftp/ftpreply.h"

#include <cstdint>
#include <cstdlib>

namespace {

// A reply without a digest is a valid result; only a digest that is given has to keep the form.
void check(const HashOffer &offer, const FtpReply &reply)
{
    const std::optional<QByteArray> digest = parseHashReply(offer, reply, QByteArrayLiteral("a b.bin"));
    if (!digest)
        return;
    // The digest of no data has the same length as any other of its algorithm, 64 hex digits for
    // SHA-256, so no table of lengths is needed.
    Digest empty(offer.algorithm);
    if (digest->size() != empty.hex().size())
        std::abort();
    for (const char c : *digest) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    FtpReplyReader reader;
    for (QByteArray line : input.split('\n')) {
        while (line.endsWith('\r'))
            line.chop(1);
        // Nothing is checked until a line completes a reply; an unfinished one at the end of the
        // input is dropped.
        if (!reader.addLine(line))
            continue;
        const FtpReply &reply = reader.reply();
        const HashOffer offered = parseFeatures(reply.lines);
        if (offered.offered() != !offered.command.isEmpty())
            std::abort();
        check(offered, reply);
        // Tries all 20 pairs on every reply, also ones that no feature list offered.
        for (const char *command : {"HASH", "XSHA256", "MD5", "XCRC"}) {
            for (const HashAlgorithm algorithm : {HashAlgorithm::Crc32, HashAlgorithm::Md5, HashAlgorithm::Sha1,
                                                  HashAlgorithm::Sha256, HashAlgorithm::Sha512})
                check({algorithm, command, false}, reply);
        }
    }
    return 0;
}
