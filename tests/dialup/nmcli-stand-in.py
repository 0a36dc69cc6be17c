#!/usr/bin/python3
# A stand-in for nmcli: answers the calls of the NetworkManager binding from a JSON state file
# ($NMCLI_STATE) and appends each call, as a JSON line, to $NMCLI_CALLS.
#
# state: {"running": bool, "callDelay": seconds every call takes,
#         "profiles": [{"name", "uuid", "type", "username", "password", "number"}],
#         "active": [{"uuid", "device", "state"}],
#         "addresses": {device: "a.b.c.d/n"},
#         "up": {uuid: {"delay": seconds, "exit": code, "stderr": text, "password": expected,
#                       "device": name}}}
import json
import os
import stat
import sys
import time

STATE = os.environ["NMCLI_STATE"]


def load():
    with open(STATE) as f:
        return json.load(f)


def save(state):
    with open(STATE + ".tmp", "w") as f:
        json.dump(state, f)
    os.replace(STATE + ".tmp", STATE)


def record(entry):
    with open(os.environ["NMCLI_CALLS"], "a") as f:
        f.write(json.dumps(entry) + "\n")


def esc(text):
    return text.replace("\\", "\\\\").replace(":", "\\:")


def fail(code, message):
    sys.stderr.write("Error: " + message + "\n")
    sys.exit(code)


def main(argv):
    record({"argv": argv})
    state = load()
    time.sleep(state.get("callDelay", 0))
    terse = secrets = False
    fields = None
    args = list(argv)
    while args and args[0].startswith("-"):
        opt = args.pop(0)
        if opt == "-t":
            terse = True
        elif opt == "-s":
            secrets = True
        elif opt == "-f":
            fields = args.pop(0).split(",")
        else:
            fail(2, "option '%s' is unknown." % opt)
    if not terse and args[:2] != ["connection", "up"]:
        fail(2, "the stand-in answers terse calls only")
    if args == ["general"]:
        if not state.get("running", True):
            fail(8, "NetworkManager is not running.")
        print("running")
        return
    if not state.get("running", True):
        fail(8, "NetworkManager is not running.")
    profiles = {p["uuid"]: p for p in state["profiles"]}
    if args == ["connection", "show"]:
        for p in state["profiles"]:
            row = {"NAME": p["name"], "UUID": p["uuid"], "TYPE": p["type"]}
            print(":".join(esc(row[f]) for f in fields))
        return
    if args == ["connection", "show", "--active"]:
        for a in state["active"]:
            p = profiles[a["uuid"]]
            row = {"NAME": p["name"], "UUID": p["uuid"], "TYPE": p["type"],
                   "DEVICE": a["device"], "STATE": a["state"]}
            print(":".join(esc(row[f]) for f in fields))
        return
    if args[:3] == ["connection", "show", "uuid"] and fields is None:
        p = profiles.get(args[3])
        if p is None:
            fail(10, "%s - no such connection profile." % args[3])
        setting = "gsm" if p["type"] == "bluetooth" else p["type"]
        print("connection.id:" + esc(p["name"]))
        print("connection.uuid:" + p["uuid"])
        print("connection.type:" + p["type"])
        print(setting + ".number:" + esc(p.get("number", "")))
        print(setting + ".username:" + esc(p.get("username", "")))
        password = p.get("password", "") if secrets else "<hidden>"
        print(setting + ".password:" + esc(password))
        print(setting + ".password-flags:0 (none)")
        return
    if args[:2] == ["device", "show"] and fields == ["IP4.ADDRESS"]:
        address = state.get("addresses", {}).get(args[2])
        if address:
            print("IP4.ADDRESS[1]:" + address)
        return
    if args[:3] == ["connection", "down", "uuid"]:
        before = len(state["active"])
        state["active"] = [a for a in state["active"] if a["uuid"] != args[3]]
        if len(state["active"]) == before:
            fail(10, "'%s' is not an active connection." % args[3])
        save(state)
        print("Connection successfully deactivated")
        return
    if args[:3] == ["connection", "up", "uuid"]:
        uuid = args[3]
        if uuid not in profiles:
            fail(10, "unknown connection '%s'." % uuid)
        plan = state.get("up", {}).get(uuid, {})
        given = None
        if args[4:5] == ["passwd-file"]:
            path = args[5]
            with open(path) as f:
                given = f.read()
            record({"passwd-file": given,
                    "file-mode": stat.S_IMODE(os.stat(path).st_mode),
                    "dir-mode": stat.S_IMODE(os.stat(os.path.dirname(path)).st_mode),
                    "path": path})
        time.sleep(plan.get("delay", 0))
        if plan.get("exit", 0):
            fail(plan["exit"], plan.get("stderr", "Connection activation failed."))
        expected = plan.get("password")
        if expected is not None:
            setting = "gsm" if profiles[uuid]["type"] == "bluetooth" else profiles[uuid]["type"]
            if given != "%s.password:%s\n" % (setting, expected):
                fail(4, "Connection activation failed: Secrets were required, but not provided")
        state = load()
        state["active"].append({"uuid": uuid, "device": plan.get("device", "ttyUSB0"), "state": "activated"})
        save(state)
        print("Connection successfully activated")
        return
    fail(2, "the stand-in does not know: " + " ".join(argv))


main(sys.argv[1:])
