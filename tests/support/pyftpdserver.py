# A real FTP server for the tests: stock pyftpdlib serving ROOT to USER/PASSWORD on 127.0.0.1, a free port.
# Prints "PORT <n>" once listening; appends to LOG a line "<session>" for every connection it takes
# and "<session> <command line>" for every command, sessions numbered from 1. With ENCODING
# (a Python codec name) its names go over the wire in that encoding, as a server with a legacy code
# page sends them; pyftpdlib itself speaks UTF-8 only.
# Usage: pyftpdserver.py ROOT USER PASSWORD LOG [ENCODING]
import itertools
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

root, user, password, log_path = sys.argv[1:5]
encoding = sys.argv[5] if len(sys.argv) > 5 else "utf-8"
log = open(log_path, "a", buffering=1, encoding="utf-8")
sessions = itertools.count(1)


def recoded(lines):
    for line in lines:
        yield line.decode("utf-8").encode(encoding)


class Filesystem(AbstractedFS):
    def format_list(self, *args, **kwargs):
        return recoded(super().format_list(*args, **kwargs))

    def format_mlsx(self, *args, **kwargs):
        return recoded(super().format_mlsx(*args, **kwargs))


class Handler(FTPHandler):
    abstracted_fs = Filesystem

    def decode(self, bytes):
        return bytes.decode(encoding, self.unicode_errors)

    def push(self, s):
        super(FTPHandler, self).push(s.encode(encoding))

    def on_connect(self):
        self.session = next(sessions)
        log.write("%d\n" % self.session)

    def pre_process_command(self, line, cmd, arg):
        log.write("%d %s\n" % (self.session, line))
        return super().pre_process_command(line, cmd, arg)


logging.basicConfig(level=logging.WARNING)
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")
Handler.authorizer = authorizer
server = FTPServer(("127.0.0.1", 0), Handler)
print("PORT %d" % server.address[1], flush=True)
server.serve_forever()
