# Subscribes to the graphics updates of a node on 127.0.0.1 with one protocol
# and prints "connected", then each message on its own line, then "done"
# after the given number of messages.
import asyncio
import sys

import websockets


async def main(port, protocol, count):
    async with websockets.connect(f"ws://127.0.0.1:{port}/v1.1/updates", subprotocols=[protocol],
                                  open_timeout=10) as ws:
        print("connected", ws.subprotocol, flush=True)
        for _ in range(count):
            print(await asyncio.wait_for(ws.recv(), 10), flush=True)
        print("done", flush=True)


asyncio.run(main(int(sys.argv[1]), sys.argv[2], int(sys.argv[3])))
