// The ini reader on any file: what it writes back reads back the same, and a written key reads back.
#include "platform/inifile.h"

#include <cstdint>
#include <cstdlib>

namespace {

// Keys the agent reads, in sections the seeds have or not.
const char *const Keys[][2] = {{"FTP", "Host"}, {"FTP", "Port"}, {"FTP", "Finished"}, {"ftp", "passive"},
                               {"Files", "Num"}, {"Files", "File1"}, {"Files", "Remove Source"}};

bool sameValues(const IniDocument &a, const IniDocument &b)
{
    for (const auto &key : Keys) {
        const QString section = QString::fromLatin1(key[0]);
        const QString name = QString::fromLatin1(key[1]);
        if (a.value(section, name) != b.value(section, name) || a.readInteger(section, name, -7) != b.readInteger(section, name, -7))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    IniDocument doc = IniDocument::fromBytes(bytes);
    // Written back and read again, a file reads the same; a second round changes no byte.
    const IniDocument reread = IniDocument::fromBytes(doc.toBytes());
    const QByteArray written = reread.toBytes();
    if (!sameValues(doc, reread) || IniDocument::fromBytes(written).toBytes() != written)
        std::abort();

    // A written key reads back, also from the written file, and leaves the other keys alone.
    const QString value = QStringLiteral("fuzzed value");
    doc.writeString(QStringLiteral("FTP"), QStringLiteral("Finished"), value);
    const IniDocument saved = IniDocument::fromBytes(doc.toBytes());
    for (const IniDocument &d : {doc, saved}) {
        if (d.readString(QStringLiteral("ftp"), QStringLiteral("FINISHED"), QString()) != value
            || d.value(QStringLiteral("Files"), QStringLiteral("Num")) != reread.value(QStringLiteral("Files"), QStringLiteral("Num")))
            std::abort();
    }
    return 0;
}
