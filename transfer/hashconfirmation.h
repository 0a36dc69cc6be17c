// The last word on whether a binary file arrived whole: the server's hash of it against the one
// computed here, where the server offers a hash and the job does not turn it off.
#pragma once

#include "job.h"

#include <QString>
#include <functional>
#include <optional>
#include <utility>

class FtpClient;

// The server's hash of a file against the agent's own.
struct HashCheck
{
    QString algorithm; // "SHA-256", as the log names it
    bool matched = false;
};

class HashConfirmation
{
public:
    using Log = std::function<void(const QString &line)>;

    HashConfirmation(FtpClient &ftp, Log log);

    // The job's rule; the FTP client computes digests on the way only where they will be asked for.
    void setVerify(Verify verify);
    // Throws when the job requires a hash and the server offers none.
    void requireOffer() const;
    // Called once a binary file's size agreed, before it counts as arrived: asks the server for the
    // hash of remoteName (the name it has there now) and compares it with the digest of the bytes
    // the last transfer moved when it moved this file (transferred), or else of localPath. A mismatch
    // throws, and the next attempt transfers the file whole. A hash refused or not given in time is
    // logged, and the size alone decides, unless the job requires a hash. prefix starts the log
    // lines ("Download [TRANSFER]: ").
    void confirm(const QString &prefix, const QString &remoteName, const QString &localPath, bool transferred);
    // Whether the server's hash of remoteName is the one of the file at localPath; none when the
    // server gives none. Asked only where asksServer().
    std::optional<bool> sameAsServer(const QString &remoteName, const QString &localPath);
    // Whether the server's hash of the bytes range of remoteName is the one of the same bytes of
    // localPath; none where the job turns hashes off, the server hashes no ranges or gives none.
    std::optional<bool> sameRange(const QString &remoteName, const QString &localPath, ByteRange range);
    // Whether the server's hash of remoteName is still the one the last confirm() matched; none where
    // it matched none, or the server gives none now.
    std::optional<bool> stillMatches(const QString &remoteName);
    // Whether confirm() asks the server anything.
    bool asksServer() const;
    // Forgets the last file's mismatch and check.
    void startFile()
    {
        m_wholeTransfer = false;
        m_check.reset();
        m_matched.clear();
    }
    // The last comparison of this file's hashes; none when no hash was given.
    const std::optional<HashCheck> &lastCheck() const { return m_check; }
    // True once after a mismatch: the next attempt must not resume onto bytes that failed.
    bool takeWholeTransfer() { return std::exchange(m_wholeTransfer, false); }

private:
    FtpClient &m_ftp;
    Log m_log;
    Verify m_verify = Verify::Auto;
    bool m_wholeTransfer = false;
    std::optional<HashCheck> m_check;
    QByteArray m_matched; // the digest the last confirm() matched
};
