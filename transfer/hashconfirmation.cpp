// The server's hash of a file against the one computed here.
#include "hashconfirmation.h"

#include "ftp/digest.h"
#include "ftp/ftpclient.h"
#include "platform/agenterror.h"

HashConfirmation::HashConfirmation(FtpClient &ftp, Log log)
    : m_ftp(ftp)
    , m_log(std::move(log))
{
}

void HashConfirmation::setVerify(Verify verify)
{
    m_verify = verify;
    // A mismatch still pending from an earlier rule is dropped; the last check and the matched
    // digest stay until startFile().
    m_wholeTransfer = false;
    m_ftp.setTransferDigests(verify != Verify::Off);
}

void HashConfirmation::requireOffer() const
{
    if (m_verify == Verify::Required && !m_ftp.hashOffer().offered())
        throw Exception(QStringLiteral("The server offers no hash, and the job requires one ([FTP] Verify=required)"));
}

// Unlike confirm(), this does not look at the job's rule, and a difference is only returned: it
// neither throws nor makes the next attempt transfer the whole file.
std::optional<bool> HashConfirmation::sameAsServer(const QString &remoteName, const QString &localPath)
{
    const HashOffer offer = m_ftp.hashOffer();
    if (!offer.offered())
        return std::nullopt;
    const RemoteHash remote = m_ftp.remoteHash(remoteName);
    if (!remote.digest)
        return std::nullopt;
    const bool same = *remote.digest == Digest::ofFile(localPath, offer.algorithm);
    // Recorded only once both digests were compared, so a return without an answer leaves the
    // check before it in place.
    m_check = HashCheck{hashName(offer.algorithm), same};
    return same;
}

std::optional<bool> HashConfirmation::sameRange(const QString &remoteName, const QString &localPath, ByteRange range)
{
    if (m_verify == Verify::Off || !m_ftp.offersHashRange())
        return std::nullopt;
    const RemoteHash remote = m_ftp.remoteHash(remoteName, range);
    if (!remote.digest)
        return std::nullopt;
    // Both ends of the range count, hence the + 1: first 100 and last 199 hash 100 bytes.
    return *remote.digest == Digest::ofFile(localPath, m_ftp.hashOffer().algorithm, range.first, range.last - range.first + 1);
}

// Under Required this is true even without an offer, where confirm() throws instead of letting the
// size decide.
bool HashConfirmation::asksServer() const
{
    return m_verify == Verify::Required || (m_verify == Verify::Auto && m_ftp.hashOffer().offered());
}

void HashConfirmation::confirm(const QString &prefix, const QString &remoteName, const QString &localPath, bool transferred)
{
    if (m_verify == Verify::Off)
        return;
    requireOffer();
    const HashOffer offer = m_ftp.hashOffer();
    if (!offer.offered())
        return;
    const QString name = hashName(offer.algorithm);
    QByteArray local = transferred ? m_ftp.transferDigest() : QByteArray();
    const RemoteHash remote = m_ftp.remoteHash(remoteName);
    if (!remote.digest) {
        if (m_verify == Verify::Required)
            throw Exception(QStringLiteral("No %1 from the server: %2").arg(name, remote.reply));
        m_log(prefix + QStringLiteral("No %1 from the server (%2), the size alone decides  ").arg(name, remote.reply) + remoteName);
        return;
    }
    // Reached with no digest when the file was not just transferred or the client kept none. If
    // reading the file gives none either, the comparison fails and the message says "unreadable".
    if (local.isEmpty())
        local = Digest::ofFile(localPath, offer.algorithm);
    // Set before the throw below, so that lastCheck() reports a mismatch too.
    m_check = HashCheck{name, *remote.digest == local};
    if (!m_check->matched) {
        m_wholeTransfer = true;
        throw Exception(QStringLiteral("%1 mismatch: server %2, local %3")
                            .arg(name, QString::fromLatin1(*remote.digest),
                                 local.isEmpty() ? QStringLiteral("unreadable") : QString::fromLatin1(local)));
    }
    // Kept for stillMatches(), which can then ask the server again without reading the local file.
    m_matched = local;
    m_log(prefix + name + QStringLiteral(" matched  ") + remoteName);
}

std::optional<bool> HashConfirmation::stillMatches(const QString &remoteName)
{
    if (m_matched.isEmpty())
        return std::nullopt;
    const RemoteHash remote = m_ftp.remoteHash(remoteName);
    if (!remote.digest)
        return std::nullopt;
    return *remote.digest == m_matched;
}
