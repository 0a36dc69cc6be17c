// The encoding of a server's names.
#include "namecharset.h"

#include <QHash>

#include <iconv.h>

namespace {

// A byte's character by iconv; none for a byte the code page leaves undefined.
std::optional<char16_t> characterOf(iconv_t converter, unsigned char byte)
{
    // Room for two UTF-16 units, so that a byte giving more than one shows up in outLeft.
    char in[1] = {char(byte)};
    char16_t out[2] = {};
    char *inAt = in;
    char *outAt = reinterpret_cast<char *>(out);
    size_t inLeft = 1;
    size_t outLeft = sizeof out;
    // Puts the converter back in its initial state, so that nothing of the byte before affects
    // this one.
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    // Exactly one unit must come out: of the 4 bytes of room, 2 are left.
    if (iconv(converter, &inAt, &inLeft, &outAt, &outLeft) == size_t(-1) || outLeft != sizeof out - sizeof(char16_t))
        return std::nullopt;
    return out[0];
}

} // namespace

NameCharset::NameCharset() = default;

const QStringList &NameCharset::known()
{
    static const QStringList names = {
        QStringLiteral("utf-8"),       QStringLiteral("windows-1252"), QStringLiteral("iso-8859-1"),
        QStringLiteral("iso-8859-15"), QStringLiteral("cp850"),        QStringLiteral("cp437"),
        QStringLiteral("windows-1250"), QStringLiteral("iso-8859-2"),
    };
    return names;
}

std::optional<NameCharset> NameCharset::named(const QString &name)
{
    if (!known().contains(name, Qt::CaseInsensitive))
        return std::nullopt;
    NameCharset charset;
    charset.m_name = name.toLower();
    // Without a table, both conversions pass the bytes through unchanged.
    if (charset.m_name == QLatin1String("utf-8"))
        return charset;
    // Naming the byte order keeps iconv from putting a byte-order mark before the first character.
    const iconv_t converter = iconv_open("UTF-16LE", charset.m_name.toUpper().toLatin1().constData());
    if (converter == iconv_t(-1))
        return std::nullopt;
    auto table = std::make_shared<Table>();
    for (int byte = 0; byte < 256; ++byte)
        (*table)[byte] = characterOf(converter, byte).value_or(QChar::ReplacementCharacter);
    iconv_close(converter);
    charset.m_table = table;
    return charset;
}

QByteArray NameCharset::fromServer(const QByteArray &bytes) const
{
    if (!m_table)
        return bytes;
    QString text(bytes.size(), Qt::Uninitialized);
    // Each byte gives one UTF-16 unit, so text has the size of bytes. The cast keeps bytes from
    // 0x80 up from becoming negative indexes.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        text[i] = QChar((*m_table)[uchar(bytes.at(i))]);
    return text.toUtf8();
}

std::optional<QByteArray> NameCharset::toServer(const QByteArray &utf8) const
{
    if (!m_table)
        return utf8;
    const QString text = QString::fromUtf8(utf8);
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar c : text) {
        // The position in the table is the byte: U+00E9 is found at 0xE9 in windows-1252, at 0x82
        // in cp850. U+FFFD is refused even when found, since it fills the entries of undefined
        // bytes and also stands for malformed UTF-8. A character beyond U+FFFF arrives as two
        // surrogates, which no entry holds.
        const auto found = std::find(m_table->cbegin(), m_table->cend(), c.unicode());
        if (c == QChar::ReplacementCharacter || found == m_table->cend())
            return std::nullopt;
        bytes.append(char(found - m_table->cbegin()));
    }
    return bytes;
}
