#!/usr/bin/python3
"""An outside ICE agent for the engine's tests, built on aioice.

It gathers host candidates on 127.0.0.1 only (aioice leaves loopback out
when it looks at the interfaces, so its discovery is replaced; no check is
ever sent beyond loopback), exchanges credentials and candidates with the
test as JSON lines and, once ICE completes, sends one datagram and echoes
every datagram it receives.

Lines it prints (one JSON object each):
  {"ufrag": ..., "pwd": ..., "candidates": ["<a=candidate value>", ...]}
  {"state": "connected"} or {"state": "failed", "error": ...}
  {"received": "<text>"} for each datagram (then echoed back)
Line it reads on stdin:
  {"ufrag": ..., "pwd": ..., "candidates": ["<a=candidate value>", ...]}

Usage: icepeer.py --controlling | --controlled [--components N] [--tie-breaker N]
(--tie-breaker sets the agent's tie-breaker, drawn at random otherwise.)
"""
import argparse
import asyncio
import json
import sys

import aioice
import aioice.ice


def loopback_only(use_ipv4, use_ipv6):
    return ["127.0.0.1"] if use_ipv4 else []


def say(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


async def read_line():
    loop = asyncio.get_running_loop()
    return await loop.run_in_executor(None, sys.stdin.readline)


async def main():
    parser = argparse.ArgumentParser()
    role = parser.add_mutually_exclusive_group(required=True)
    role.add_argument("--controlling", action="store_true")
    role.add_argument("--controlled", action="store_true")
    parser.add_argument("--components", type=int, default=1)
    parser.add_argument("--tie-breaker", type=int)
    args = parser.parse_args()

    aioice.ice.get_host_addresses = loopback_only
    connection = aioice.Connection(ice_controlling=args.controlling, components=args.components, use_ipv6=False)
    if args.tie_breaker is not None:
        connection._tie_breaker = args.tie_breaker
    await connection.gather_candidates()
    say({
        "ufrag": connection.local_username,
        "pwd": connection.local_password,
        "candidates": [c.to_sdp() for c in connection.local_candidates],
    })

    line = await read_line()
    if not line:
        return
    remote = json.loads(line)
    connection.remote_username = remote["ufrag"]
    connection.remote_password = remote["pwd"]
    for sdp in remote["candidates"]:
        candidate = aioice.Candidate.from_sdp(sdp)
        if candidate.host != "127.0.0.1":
            continue  # loopback only
        await connection.add_remote_candidate(candidate)
    await connection.add_remote_candidate(None)

    try:
        await connection.connect()
    except ConnectionError as error:
        say({"state": "failed", "error": str(error)})
        return
    say({"state": "connected"})
    await connection.send(b"hello from aioice")
    while True:
        try:
            data, component = await connection.recvfrom()
        except ConnectionError:
            return
        say({"received": data.decode("utf-8", "replace"), "component": component})
        await connection.sendto(data, component)


if __name__ == "__main__":
    asyncio.run(main())
