"""The update manifest on the service's web site, for the stand-in.

GET /downloads/orvel-mac.json answers an old latest version, so a program
run against the stand-in finds itself up to date. Tests script other
manifests (a newer version, a required one, a huge or missing file) with
the control API's scripts on the same path, which come first.
"""


def register(route, json_reply, html_reply, Reply):
    @route("web", "GET", "/downloads/orvel-mac.json")
    def manifest(request):
        return json_reply({"latest": "1.0.0", "notes": "The stand-in's manifest."})
