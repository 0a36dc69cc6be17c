# A real FTP server for the tests: serves ROOT to USER/PASSWORD on 127.0.0.1, a free port.
# Prints "PORT <n>" once listening; appends every command line it receives to LOG.
# Usage: pyftpdserver.py ROOT USER PASSWORD LOG
import fnmatch
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import BufferedIteratorProducer, FTPHandler, _strerror
from pyftpdlib.servers import FTPServer

root, user, password, log_path = sys.argv[1:5]
log = open(log_path, "a", buffering=1, encoding="utf-8")


class Handler(FTPHandler):
    def pre_process_command(self, line, cmd, arg):
        log.write(line + "\n")
        return super().pre_process_command(line, cmd, arg)

    # Like most servers, expand a wildcard in the last part of LIST's argument.
    def ftp_LIST(self, path):
        folder, pattern = os.path.split(path)
        if not any(c in pattern for c in "*?["):
            return super().ftp_LIST(path)
        try:
            names = sorted(n for n in self.fs.listdir(folder) if fnmatch.fnmatchcase(n, pattern))
            iterator = self.fs.format_list(folder, names)
        except OSError as err:
            self.respond("550 %s." % _strerror(err))
            return None
        self.push_dtp_data(BufferedIteratorProducer(iterator), isproducer=True, cmd="LIST")
        return path


logging.basicConfig(level=logging.WARNING)
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")
Handler.authorizer = authorizer
server = FTPServer(("127.0.0.1", 0), Handler)
print("PORT %d" % server.address[1], flush=True)
server.serve_forever()
