# A real FTP server for the tests: stock pyftpdlib serving ROOT to USER/PASSWORD on 127.0.0.1, a free port.
# Prints "PORT <n>" once listening; appends every command line it receives to LOG.
# Usage: pyftpdserver.py ROOT USER PASSWORD LOG
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

root, user, password, log_path = sys.argv[1:5]
log = open(log_path, "a", buffering=1, encoding="utf-8")


class Handler(FTPHandler):
    def pre_process_command(self, line, cmd, arg):
        log.write(line + "\n")
        return super().pre_process_command(line, cmd, arg)


logging.basicConfig(level=logging.WARNING)
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")
Handler.authorizer = authorizer
server = FTPServer(("127.0.0.1", 0), Handler)
print("PORT %d" % server.address[1], flush=True)
server.serve_forever()
