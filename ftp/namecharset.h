// The encoding of a server's names on the control and data connections: UTF-8, or one of the
// single-byte code pages of servers that never moved to it. Its tables come from the system's
// converters (iconv), read once per code page.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <optional>

class NameCharset
{
public:
    // UTF-8.
    NameCharset();

    // The charset of name ("utf-8", "windows-1252", "cp850", ..., without regard to case); none for
    // a name outside known() or one the system cannot convert.
    static std::optional<NameCharset> named(const QString &name);
    // The names named() takes, as the job file writes them.
    static const QStringList &known();

    bool isUtf8() const { return !m_table; }
    QString name() const { return m_name; }
    // The server's bytes as UTF-8; a byte the code page leaves undefined becomes U+FFFD.
    QByteArray fromServer(const QByteArray &bytes) const;
    // UTF-8 text as the server's bytes; none when a character has no byte in the code page.
    std::optional<QByteArray> toServer(const QByteArray &utf8) const;

private:
    using Table = std::array<char16_t, 256>; // each byte's character

    QString m_name = QStringLiteral("utf-8");
    std::shared_ptr<const Table> m_table; // none for UTF-8
};
