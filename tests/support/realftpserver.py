# Stock pyftpdlib for the tests: serves ROOT to USER/PASSWORD on ADDRESS (127.0.0.1 or ::1), a free
# port, in plain FTP or with its TLS handler, TLS then required on the control and data connections:
# "explicit" after AUTH TLS, "implicit" from the first byte.
# Prints "PORT <n>" once listening. DATA_CERT and DATA_KEY: the data connections present that
# certificate instead, as a stranger who took the data port would. Environment: TLS_MAX_VERSION
# ("1.2") caps the protocol; TLS_SESSION_LOG names a file that gets a line for each secured data
# connection: "resumed" or "full", and the protocol ("TLSv1.3").
# Usage: realftpserver.py ADDRESS ROOT USER PASSWORD [explicit|implicit CERT KEY [DATA_CERT DATA_KEY]]
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, TLS_DTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer

address, root, user, password = sys.argv[1:5]
tls = sys.argv[5] if len(sys.argv) > 5 else None


class ImplicitTlsHandler(TLS_FTPHandler):
    # pyftpdlib knows only AUTH TLS: secure the connection before the greeting instead.
    def handle(self):
        self.secure_connection(self.ssl_context)
        super().handle()


handler = FTPHandler
if tls:
    handler = ImplicitTlsHandler if tls == "implicit" else TLS_FTPHandler
    handler.certfile, handler.keyfile = sys.argv[6:8]
    handler.tls_control_required = True
    handler.tls_data_required = True
    if len(sys.argv) > 9:
        from OpenSSL import SSL

        data_context = SSL.Context(handler.ssl_protocol)
        data_context.use_certificate_chain_file(sys.argv[8])
        data_context.use_privatekey_file(sys.argv[9])

        class OtherCertificateDtp(TLS_DTPHandler):
            def secure_connection(self, ssl_context):
                super().secure_connection(data_context)

        handler.dtp_handler = OtherCertificateDtp
    if os.environ.get("TLS_MAX_VERSION") == "1.2":
        from OpenSSL import SSL

        handler.get_ssl_context().set_max_proto_version(SSL.TLS1_2_VERSION)
    session_log = os.environ.get("TLS_SESSION_LOG")
    if session_log:
        from OpenSSL._util import lib

        class LoggingDtp(handler.dtp_handler):
            def handle_ssl_established(self):
                with open(session_log, "a") as log:
                    resumed = lib.SSL_session_reused(self.socket._ssl)
                    log.write("%s %s\n" % ("resumed" if resumed else "full", self.socket.get_protocol_version_name()))
                super().handle_ssl_established()

        handler.dtp_handler = LoggingDtp

logging.basicConfig(level=logging.WARNING)
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")
handler.authorizer = authorizer
server = FTPServer((address, 0), handler)
print("PORT %d" % server.address[1], flush=True)
server.serve_forever()
