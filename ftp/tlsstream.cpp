// TLS on a data connection, straight through its socket.
#include "tlsstream.h"

#include "socketerrors.h"

#include <QHostAddress>
#include <QSslCertificate>
#include <QTcpSocket>
#include <QUrl>

#include <cerrno>
#include <climits>
#include <mutex>
#include <dlfcn.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <utility>

// The functions the stream calls, from the system's libssl.so.3 and the libcrypto it links.
#define TLS_FUNCTIONS(F) \
    F(TLS_client_method) F(SSL_CTX_new) F(SSL_CTX_free) F(SSL_CTX_up_ref) F(SSL_CTX_ctrl) F(SSL_CTX_set_options) \
    F(SSL_CTX_set_default_verify_paths) F(SSL_CTX_set_default_read_buffer_len) F(SSL_CTX_get_cert_store) \
    F(SSL_new) F(SSL_free) F(SSL_set_bio) \
    F(SSL_set_session) F(d2i_SSL_SESSION) F(SSL_SESSION_free) F(SSL_ctrl) F(SSL_set_verify) \
    F(SSL_set_ex_data) F(SSL_get_ex_data) F(SSL_get_ex_data_X509_STORE_CTX_idx) F(SSL_set_connect_state) \
    F(SSL_do_handshake) F(SSL_get_error) F(SSL_read) F(SSL_write) F(SSL_shutdown) F(SSL_session_reused) \
    F(SSL_get_verify_result) F(SSL_get0_peer_certificate) F(SSL_get_wbio) \
    F(BIO_meth_new) F(BIO_meth_set_write) F(BIO_meth_set_read) F(BIO_meth_set_ctrl) F(BIO_get_new_index) \
    F(BIO_new) F(BIO_f_buffer) F(BIO_ctrl) F(BIO_int_ctrl) F(BIO_push) F(BIO_up_ref) \
    F(BIO_get_data) F(BIO_set_data) F(BIO_set_init) F(BIO_set_flags) F(BIO_clear_flags) \
    F(X509_STORE_add_cert) F(X509_STORE_CTX_get_ex_data) F(X509_STORE_CTX_get_error) F(d2i_X509) \
    F(i2d_X509) F(X509_free) F(X509_check_host) F(X509_check_ip_asc) F(ERR_get_error) \
    F(ERR_error_string_n) F(ERR_clear_error)

struct TlsLibrary
{
#define TLS_POINTER(name) decltype(&::name) name = nullptr;
    TLS_FUNCTIONS(TLS_POINTER)
#undef TLS_POINTER
    BIO_METHOD *socketMethod = nullptr;
};

namespace {

// Records go to the socket in writes of this size, and come from it in reads of up to this one.
constexpr int WriteBufferSize = 128 * 1024;
constexpr size_t ReadBufferSize = 128 * 1024;
// What the socket is given beyond what the system took at once, while the stream's data goes out.
// The socket holds it and signals bytesWritten() once it went; meanwhile the stream's own buffer
// keeps the rest. Larger pieces held by the socket were allocated, touched and freed again each
// time the system held some back: 3,000 page faults more for a 1 GiB upload.
constexpr qint64 Spill = 16 * 1024;
// The server's end of the stream: the socket read nothing more.
constexpr int AtEnd = 0;

int socketWrite(BIO *bio, const char *data, int length);
int socketRead(BIO *bio, char *data, int length);
long socketControl(BIO *, int command, long, void *);

// The library, loaded once; null when the system has none.
const TlsLibrary *library()
{
    static const TlsLibrary *loaded = []() -> const TlsLibrary * {
        void *handle = ::dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return nullptr;
        static TlsLibrary functions;
#define TLS_RESOLVE(name) \
    functions.name = reinterpret_cast<decltype(functions.name)>(::dlsym(handle, #name)); \
    if (!functions.name) \
        return nullptr;
        TLS_FUNCTIONS(TLS_RESOLVE)
#undef TLS_RESOLVE
        BIO_METHOD *method = functions.BIO_meth_new(functions.BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "socket");
        functions.BIO_meth_set_write(method, socketWrite);
        functions.BIO_meth_set_read(method, socketRead);
        functions.BIO_meth_set_ctrl(method, socketControl);
        functions.socketMethod = method;
        return &functions;
    }();
    return loaded;
}

// Sends what the system takes at once, and gives the socket at most Spill bytes more; 0 while the
// socket still holds some: its bytesWritten() comes once they went.
qint64 streamWrite(QTcpSocket *socket, const char *data, qint64 length)
{
    if (socket->bytesToWrite() > 0)
        return 0;
    const ssize_t sent = ::send(int(socket->socketDescriptor()), data, size_t(length), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        return socket->write(data, length); // meets the same error, and reports it as its own
    const qint64 taken = qMax<qint64>(sent, 0);
    if (taken == length)
        return taken;
    const qint64 held = socket->write(data + taken, qMin(length - taken, Spill));
    return held < 0 ? -1 : taken + held;
}

// During TlsStream::write() the socket takes what streamWrite() gives it; otherwise (the handshake,
// answers while reading, the close) all, sent at once or kept until the system takes it.
int socketWrite(BIO *bio, const char *data, int length)
{
    const TlsLibrary &tls = *library();
    tls.BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
    const auto *end = static_cast<const SocketEnd *>(tls.BIO_get_data(bio));
    const qint64 written = end->streaming ? streamWrite(end->socket, data, length) : end->socket->write(data, length);
    if (written == 0) {
        tls.BIO_set_flags(bio, BIO_FLAGS_WRITE | BIO_FLAGS_SHOULD_RETRY);
        return -1;
    }
    return written < 0 ? -1 : int(written);
}

// A failed read is the end of the stream, as the socket counts a reset: the server's final reply
// tells whether all arrived.
int socketRead(BIO *bio, char *data, int length)
{
    const TlsLibrary &tls = *library();
    tls.BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
    auto *end = static_cast<SocketEnd *>(tls.BIO_get_data(bio));
    const qint64 n = end->socket->read(data, length);
    if (n > 0)
        return int(n);
    if (n == 0) {
        tls.BIO_set_flags(bio, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
        return -1;
    }
    end->ended = true;
    return AtEnd;
}

// The library asks whether the socket ended before it takes an end without close_notify as one.
long socketControl(BIO *bio, int command, long, void *)
{
    switch (command) {
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_CTRL_EOF:
        return static_cast<const SocketEnd *>(library()->BIO_get_data(bio))->ended ? 1 : 0;
    default:
        return 0;
    }
}

// Continues past every error, so that all of them are known when the handshake ends.
int collectVerifyError(int ok, X509_STORE_CTX *store)
{
    if (!ok) {
        const TlsLibrary &tls = *library();
        auto *ssl = static_cast<SSL *>(tls.X509_STORE_CTX_get_ex_data(store, tls.SSL_get_ex_data_X509_STORE_CTX_idx()));
        static_cast<TlsStream *>(tls.SSL_get_ex_data(ssl, 0))->noteVerifyError(tls.X509_STORE_CTX_get_error(store));
    }
    return 1;
}

QSslError::SslError sslErrorOf(long error)
{
    switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return QSslError::CertificateExpired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return QSslError::CertificateNotYetValid;
    case X509_V_ERR_CERT_REVOKED:
        return QSslError::CertificateRevoked;
    default:
        return QSslError::CertificateUntrusted;
    }
}

QByteArray derOf(const TlsLibrary &tls, X509 *certificate)
{
    QByteArray der(tls.i2d_X509(certificate, nullptr), Qt::Uninitialized);
    auto *to = reinterpret_cast<unsigned char *>(der.data());
    tls.i2d_X509(certificate, &to);
    return der;
}

// The library's reason for the last failure, or what failed.
QString lastError(const TlsLibrary &tls, const QString &fallback)
{
    const unsigned long error = tls.ERR_get_error();
    tls.ERR_clear_error();
    if (error == 0)
        return fallback;
    char text[256];
    tls.ERR_error_string_n(error, text, sizeof text);
    return QString::fromLatin1(text);
}

bool isAddress(const QString &host)
{
    return QHostAddress().setAddress(host);
}

} // namespace

TlsStream::TlsStream(QTcpSocket *socket, const FtpTlsPolicy &policy, const QByteArray &session)
    : m_end{socket}
    , m_policy(policy)
{
    const TlsLibrary *loaded = library();
    if (!loaded) {
        m_error = QStringLiteral("TLS handshake failed: no TLS library (libssl.so.3)");
        return;
    }
    const TlsLibrary &tls = *loaded;
    m_context = sharedContext(tls);
    m_ssl = m_context ? tls.SSL_new(m_context) : nullptr;
    if (!m_ssl) {
        m_error = QStringLiteral("TLS handshake failed: ") + lastError(tls, QStringLiteral("no TLS context"));
        return;
    }
    tls.SSL_set_ex_data(m_ssl, 0, this);
    tls.SSL_set_verify(m_ssl, SSL_VERIFY_PEER, collectVerifyError);
    attach(tls);
    if (!isAddress(policy.peerName())) {
        QByteArray ace = QUrl::toAce(policy.peerName());
        if (ace.endsWith('.'))
            ace.chop(1);
        if (!ace.isEmpty())
            tls.SSL_ctrl(m_ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, ace.data());
    }
    if (!session.isEmpty()) {
        const auto *from = reinterpret_cast<const unsigned char *>(session.constData());
        if (SSL_SESSION *resumed = tls.d2i_SSL_SESSION(nullptr, &from, session.size())) {
            tls.SSL_set_session(m_ssl, resumed);
            tls.SSL_SESSION_free(resumed);
        }
    }
    tls.SSL_set_connect_state(m_ssl);
}

// The data connections' context, made once for the policy's CA certificates and then shared (its
// settings no longer change): loading the system's trusted certificates takes some 30 ms, which
// every handshake waited for before its ClientHello went. A reference for the caller; null when
// the library has none to give.
ssl_ctx_st *TlsStream::sharedContext(const TlsLibrary &tls) const
{
    static std::mutex lock;
    static SSL_CTX *shared = nullptr;
    static QList<QSslCertificate> sharedFor;
    const std::lock_guard guard(lock);
    if (!shared || sharedFor != m_policy.caCertificates()) {
        SSL_CTX *made = tls.SSL_CTX_new(tls.TLS_client_method());
        if (!made)
            return nullptr;
        configure(tls, made);
        if (shared)
            tls.SSL_CTX_free(shared);
        shared = made;
        sharedFor = m_policy.caCertificates();
    }
    tls.SSL_CTX_up_ref(shared);
    return shared;
}

// TLS 1.2 or later, the policy's groups, the system's trusted certificates and the CA file's, every
// verification error collected for the policy.
void TlsStream::configure(const TlsLibrary &tls, ssl_ctx_st *context) const
{
    tls.SSL_CTX_ctrl(context, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
    tls.SSL_CTX_ctrl(context, SSL_CTRL_MODE, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER, nullptr);
    // Reads take all that is there, up to the buffer's size, not a record's header and then its body.
    tls.SSL_CTX_ctrl(context, SSL_CTRL_SET_READ_AHEAD, 1, nullptr);
    tls.SSL_CTX_set_default_read_buffer_len(context, ReadBufferSize);
    // A close without a close_notify ends the stream as the socket's close does.
    tls.SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
    tls.SSL_CTX_set_default_verify_paths(context);
    QByteArray groups = FtpTlsPolicy::groups().join(':');
    tls.SSL_CTX_ctrl(context, SSL_CTRL_SET_GROUPS_LIST, 0, groups.data());
    for (const QSslCertificate &ca : m_policy.caCertificates()) {
        const QByteArray der = ca.toDer();
        const auto *from = reinterpret_cast<const unsigned char *>(der.constData());
        if (X509 *x509 = tls.d2i_X509(nullptr, &from, der.size())) {
            tls.X509_STORE_add_cert(tls.SSL_CTX_get_cert_store(context), x509);
            tls.X509_free(x509);
        }
    }
}

// Reads come straight from the socket; writes go through a buffer that the socket takes whole.
void TlsStream::attach(const TlsLibrary &tls)
{
    BIO *socketBio = tls.BIO_new(tls.socketMethod);
    tls.BIO_set_data(socketBio, &m_end);
    tls.BIO_set_init(socketBio, 1);
    BIO *buffered = tls.BIO_new(tls.BIO_f_buffer());
    tls.BIO_int_ctrl(buffered, BIO_C_SET_BUFF_SIZE, WriteBufferSize, 1);
    tls.BIO_push(buffered, socketBio);
    tls.BIO_up_ref(socketBio); // the buffer holds one reference, the reading side the other
    tls.SSL_set_bio(m_ssl, socketBio, buffered);
}

TlsStream::~TlsStream()
{
    if (const TlsLibrary *tls = library()) {
        if (m_ssl)
            tls->SSL_free(m_ssl);
        if (m_context)
            tls->SSL_CTX_free(m_context);
    }
}

void TlsStream::noteVerifyError(int error)
{
    m_verifyErrors.append(error);
}

TlsStream::Handshake TlsStream::handshake()
{
    if (!m_ssl)
        return Handshake::Refused;
    const TlsLibrary &tls = *library();
    const int result = tls.SSL_do_handshake(m_ssl);
    if (result != 1) {
        const int error = tls.SSL_get_error(m_ssl, result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
            return Handshake::Pending;
        m_error = QStringLiteral("TLS handshake failed: ") + lastError(tls, QStringLiteral("the connection was closed"));
        return Handshake::Refused;
    }
    m_error = refusal();
    return m_error.isEmpty() ? Handshake::Secured : Handshake::Refused;
}

// The policy's word on the server's certificate. A resumed session carries the certificate and the
// verification result of the handshake that made it.
QString TlsStream::refusal() const
{
    const TlsLibrary &tls = *library();
    X509 *peer = tls.SSL_get0_peer_certificate(m_ssl);
    const QSslCertificate certificate = peer ? QSslCertificate(derOf(tls, peer), QSsl::Der) : QSslCertificate();
    QList<QSslError> errors;
    for (const int error : m_verifyErrors)
        errors.append(QSslError(sslErrorOf(error), certificate));
    if (tls.SSL_session_reused(m_ssl)) {
        const long result = tls.SSL_get_verify_result(m_ssl);
        if (result != X509_V_OK)
            errors.append(QSslError(sslErrorOf(result), certificate));
    }
    if (!peer) {
        errors.append(QSslError(QSslError::NoPeerCertificate));
    } else {
        const QByteArray host = m_policy.peerName().toUtf8();
        const bool named = isAddress(m_policy.peerName())
                               ? tls.X509_check_ip_asc(peer, host.constData(), 0) == 1
                               : tls.X509_check_host(peer, host.constData(), size_t(host.size()), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
        if (!named)
            errors.append(QSslError(QSslError::HostNameMismatch, certificate));
    }
    return m_policy.refusal(certificate, errors);
}

qint64 TlsStream::read(char *to, qint64 room)
{
    const TlsLibrary &tls = *library();
    const int n = tls.SSL_read(m_ssl, to, int(qMin<qint64>(room, INT_MAX)));
    if (n > 0)
        return n;
    switch (tls.SSL_get_error(m_ssl, n)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        // Reading may have answered the server (a key update): that goes out once all is read.
        return flush() ? 0 : -2;
    case SSL_ERROR_ZERO_RETURN:
        return -1;
    default:
        m_error = failure();
        return -2;
    }
}

qint64 TlsStream::write(const char *data, qint64 length)
{
    const TlsLibrary &tls = *library();
    m_end.streaming = true;
    const int n = tls.SSL_write(m_ssl, data, int(qMin<qint64>(length, INT_MAX)));
    m_end.streaming = false;
    if (n > 0)
        return n;
    if (tls.SSL_get_error(m_ssl, n) == SSL_ERROR_WANT_WRITE)
        return 0;
    m_error = failure();
    return -1;
}

bool TlsStream::flush()
{
    const TlsLibrary &tls = *library();
    BIO *out = tls.SSL_get_wbio(m_ssl);
    if (tls.BIO_ctrl(out, BIO_CTRL_WPENDING, 0, nullptr) == 0)
        return true;
    if (tls.BIO_ctrl(out, BIO_CTRL_FLUSH, 0, nullptr) == 1)
        return true;
    m_error = failure();
    return false;
}

void TlsStream::close()
{
    if (!m_ssl || std::exchange(m_closed, true) || m_end.socket->state() != QAbstractSocket::ConnectedState)
        return;
    const TlsLibrary &tls = *library();
    tls.SSL_shutdown(m_ssl);
    tls.ERR_clear_error();
    flush();
}

// The socket's error when the connection broke, else the library's.
QString TlsStream::failure()
{
    const TlsLibrary &tls = *library();
    if (m_end.socket->error() != QAbstractSocket::UnknownSocketError) {
        tls.ERR_clear_error();
        return socketErrorText(socketError(m_end.socket->error()));
    }
    return QStringLiteral("TLS error: ") + lastError(tls, QStringLiteral("the connection failed"));
}
