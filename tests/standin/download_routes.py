"""Files to download, as a Canvas site offers them.

- GET canvas /files/download?name=N: an attachment named N (Content-
  Disposition), whose body is "stand-in file N". The web app offers the
  same route on the web origin.
"""


def register(route, json_reply, html_reply, Reply):
    @route(["web", "canvas"], "GET", "/files/download")
    def download(request):
        name = request.query.get("name") or "file.txt"
        # The name travels as RFC 5987 UTF-8 text, so any name arrives as sent.
        from urllib.parse import quote
        return Reply(200, [["Content-Type", "application/octet-stream"],
                           ["Content-Disposition", "attachment; filename*=UTF-8''" + quote(name, safe="")]],
                     ("stand-in file " + name).encode("utf-8"))
