# Stock pyftpdlib for the tests: serves ROOT to USER/PASSWORD on ADDRESS (127.0.0.1 or ::1), a free
# port, in plain FTP or with its TLS handler, TLS then required on the control and data connections:
# "explicit" after AUTH TLS, "implicit" from the first byte.
# Prints "PORT <n>" once listening.
# Usage: realftpserver.py ADDRESS ROOT USER PASSWORD [explicit|implicit CERT KEY]
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, TLS_FTPHandler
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

logging.basicConfig(level=logging.WARNING)
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")
handler.authorizer = authorizer
server = FTPServer((address, 0), handler)
print("PORT %d" % server.address[1], flush=True)
server.serve_forever()
