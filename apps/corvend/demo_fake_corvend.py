#!/usr/bin/python3
# Stands in for `corvend server` and `corvend client` in the demo driver's tests: it plays
# each role as far as the driver sees it, against the driver's real back end. The server
# tells the agent it is ready, waits for the allocation, fetches what the allocation names
# through the egress proxy, runs "the scene", answers each client's script request (a file
# in $FAKE_DIR) with the script delivery's log line, and on the shutdown label runs an exit
# handler, calls the agent's shutdown and exits 0. The client downloads the game's bundles
# unless its data folder holds them, logs in (the server has the coordinator validate its
# token), asks for the scripts unless cached, and leaves.
# $FAKE_FAULT breaks one thing, for the driver's checks to find.
import json
import os
import sys
import threading
import time
import urllib.parse
import urllib.request

FAULT = os.environ.get("FAKE_FAULT", "")
SHARED = os.environ["FAKE_DIR"]


def get(url, headers=None):
    request = urllib.request.Request(url, headers=headers or {})
    with urllib.request.urlopen(request, timeout=30) as reply:
        return reply.read()


def post(url, body, headers=None):
    request = urllib.request.Request(url, data=body.encode(), method="POST",
                                     headers=dict({"Content-Type": "application/json"}, **(headers or {})))
    with urllib.request.urlopen(request, timeout=30) as reply:
        return reply.read()


def through_proxy(url, token, body=None, headers=None):
    # As an allocated server sends its requests: to the egress proxy, the target in headers.
    if FAULT == "no-proxy":
        return get(url) if body is None else post(url, body, headers)
    target = urllib.parse.urlsplit(url)
    proxy = "http://%s:%s/proxy%s" % (os.environ["CORVEND_EGRESS_PROXY_HOST"],
                                       os.environ["CORVEND_EGRESS_PROXY_PORT"], target.path)
    sent = dict({"x-vornproxy-host": target.hostname, "x-vornproxy-port": str(target.port),
                 "x-vornproxy-proto": "http", "x-vornproxy-authorization": token}, **(headers or {}))
    return get(proxy, sent) if body is None else post(proxy, body, sent)


def say(text):
    print(text, flush=True)


def server(args):
    agent = "http://127.0.0.1:" + os.environ["AGONES_SDK_HTTP_PORT"]
    if FAULT == "server-fails":
        say("server: failed to start: no game")
        sys.exit(1)
    # The record's watch stays open, as the real server's does (the driver waits for it).
    def watch():
        with urllib.request.urlopen(agent + "/watch/gameserver", timeout=600) as stream:
            for _ in stream:
                pass
    threading.Thread(target=watch, daemon=True).start()
    post(agent + "/ready", "{}")
    while True:
        record = json.loads(get(agent + "/gameserver"))
        annotations = record["object_meta"].get("annotations", {})
        if "GameId" in annotations:
            break
        time.sleep(0.05)
    game, token = annotations["GameId"], annotations["JWT"]
    cdn = os.environ["CORVEND_GAME_CDN"]
    through_proxy("%s/game/%s/code/%s/gameConfig.json" % (cdn, game, annotations["GameCodeVersion"]), token)
    for suffix in ("_code", "_resources", "_scenes"):
        through_proxy(annotations[game + suffix], token)
    say("[demo] Corvend demo awake")
    say("[demo] starting scene running")
    say("server: ready on port " + args[args.index("--port") + 1])
    answered = set()
    while True:
        for name in sorted(os.listdir(SHARED)):
            if name.startswith("login-") and name not in answered:
                answered.add(name)
                with open(os.path.join(SHARED, name)) as f:
                    user_token = f.read()
                if FAULT != "no-validation":
                    through_proxy(os.environ["CORVEND_COORDINATOR_URL"] + "/transfers/transfer/validate", token,
                                  json.dumps({"userIdToken": user_token}), {"Authorization": "Bearer " + token})
                open(os.path.join(SHARED, "in-" + name[len("login-"):]), "w").close()
            if name.startswith("request-") and name not in answered:
                answered.add(name)
                say("Sending 1 script dtos to connection %d with hash abc" % len(answered))
                open(os.path.join(SHARED, "sent-" + name[len("request-"):]), "w").close()
        labels = json.loads(get(agent + "/gameserver"))["object_meta"].get("labels", {})
        if "MarkedForShutdown" in labels:
            for _ in range({"no-exit-handler": 0, "handler-twice": 2}.get(FAULT, 1)):
                say("[demo] exit handler: the round is over, shutting down")
            post(agent + "/shutdown", "{}")
            if FAULT == "double-shutdown":
                post(agent + "/shutdown", "{}")
            sys.exit(0)
        time.sleep(0.05)


def client(args):
    data = args[args.index("--data") + 1]
    cdn = os.environ["CORVEND_GAME_CDN"]
    cached = os.path.join(data, "scenes")
    os.makedirs(data, exist_ok=True)
    say("client: connecting to " + args[0])
    mark = str(time.time_ns())
    with open(os.path.join(SHARED, "login-" + mark), "w") as f:
        f.write(os.environ["CORVEND_ID_TOKEN"])
    while not os.path.exists(os.path.join(SHARED, "in-" + mark)):
        time.sleep(0.02)
    if not os.path.exists(cached) or FAULT == "client-redownloads":
        scenes = get(cdn + "/game/corvend-demo/assets/1/Windows/shared/scenes")
        with open(cached, "wb") as f:
            f.write(scenes)
        say("[Corvend] Requesting scripts from server...")
        open(os.path.join(SHARED, "request-" + mark), "w").close()
        while not os.path.exists(os.path.join(SHARED, "sent-" + mark)):
            time.sleep(0.02)
    else:
        say("Found code.zip cache! Unpacking..")
    say("[demo] starting scene running")
    say("[demo] hud ready")
    sys.exit(3 if FAULT == "client-fails" else 0)


if __name__ == "__main__":
    {"server": server, "client": client}[sys.argv[1]](sys.argv[2:])
