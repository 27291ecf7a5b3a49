#!/usr/bin/env python3
"""Serves the files of a folder for the self-update tests under Wine, in one of two ways the
launcher must survive:

  --plain                 over plain HTTP (an update feed that is not served over HTTPS)
  --cert C --key K        over HTTPS, every file cut short: its whole length is announced, half
                          of its bytes are sent, and the connection is closed

  update-file-server.py FOLDER --ready-file FILE (--plain | --cert C --key K)

The port (any free one on 127.0.0.1) is written to the ready file once connections are taken.
"""
import argparse
import functools
import http.server
import os
import ssl
import sys


class CutShortHandler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        path = self.translate_path(self.path)
        if not os.path.isfile(path):
            self.send_error(404)
            return
        with open(path, "rb") as served:
            body = served.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body[: len(body) // 2])
        self.wfile.flush()
        self.close_connection = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--ready-file", required=True)
    parser.add_argument("--plain", action="store_true")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    options = parser.parse_args()
    if options.plain == bool(options.cert):
        parser.error("give --plain, or --cert and --key")

    handler = http.server.SimpleHTTPRequestHandler if options.plain else CutShortHandler
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(handler, directory=options.folder))
    if not options.plain:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options.cert, options.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    ready = options.ready_file + ".new"
    with open(ready, "w") as out:
        out.write(str(server.server_address[1]))
    os.replace(ready, options.ready_file)
    sys.stderr.write("serving %s on port %d\n" % (options.folder, server.server_address[1]))
    server.serve_forever()


if __name__ == "__main__":
    main()
