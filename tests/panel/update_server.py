"""A local HTTPS server for the control panel's update tests.

Serves the files of a folder below /update/ on 127.0.0.1 with the given
certificate and key, and prints its port on the first line of standard
output. A file <name>.truncate beside a file makes the server announce the
whole length but send only half of it and close the connection (a broken
download)."""
import http.server
import os
import ssl
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    folder = "."

    def do_GET(self):
        if not self.path.startswith("/update/"):
            self.send_error(404)
            return
        name = os.path.basename(self.path)
        path = os.path.join(self.folder, name)
        if not os.path.isfile(path):
            self.send_error(404)
            return
        with open(path, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if os.path.exists(path + ".truncate"):
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    folder, cert, key = sys.argv[1:4]
    Handler.folder = folder
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
