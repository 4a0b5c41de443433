// The game coordinator's socket for tests and benchmarks: a real socket.io 4 server on
// 127.0.0.1 (plain, or TLS with the given certificate), driven over stdin/stdout with one
// JSON object per line each way. It prints {"port": N} once it listens.
//
//   node peer.js --token T [--cert C --key K] [--ping-interval MS] [--ping-timeout MS]
//                [--max-payload BYTES]
//
// A connection must carry {"token": T} in its CONNECT packet; the token "no-gc-edge" is
// refused with the coordinator's access error, any other with "invalid token". Every
// event received is recorded; "echo" is answered with the same arguments.
'use strict';
const fs = require('fs');
const http = require('http');
const https = require('https');
const readline = require('readline');
const { Server } = require('socket.io');

const opts = {};
for (let i = 2; i < process.argv.length; i += 2) opts[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];

const server = opts.cert
  ? https.createServer({ cert: fs.readFileSync(opts.cert), key: fs.readFileSync(opts.key) })
  : http.createServer();
const io = new Server(server, {
  transports: ['websocket'],
  pingInterval: Number(opts['ping-interval'] || 25000),
  pingTimeout: Number(opts['ping-timeout'] || 20000),
  maxHttpBufferSize: Number(opts['max-payload'] || 1e6),
});

const events = [];
const handshakes = [];
let connects = 0;

io.use((socket, next) => {
  const token = socket.handshake.auth && socket.handshake.auth.token;
  handshakes.push({ url: socket.handshake.url, auth: socket.handshake.auth });
  if (token === 'no-gc-edge') return next(new Error('User does not have "GC Edge" access'));
  if (token !== opts.token) return next(new Error('invalid token'));
  next();
});

io.on('connection', (socket) => {
  connects++;
  socket.onAny((name, ...args) => {
    events.push({ name, args, sid: socket.id });
    if (name === 'echo') socket.emit('echo', ...args);
  });
});

function reply(obj) {
  process.stdout.write(JSON.stringify(obj) + '\n');
}

const commands = {
  events: () => ({ events }),
  clear: () => {
    events.length = 0;
    handshakes.length = 0;
    return { ok: true };
  },
  handshakes: () => ({ handshakes }),
  connections: () => ({ count: io.of('/').sockets.size, connects }),
  // Emits `name` with `args` (an array: none, one or several arguments) to every socket.
  emit: (c) => {
    io.emit(c.name, ...(c.args || []));
    return { ok: true, sockets: io.of('/').sockets.size };
  },
  // `count` events "name" with the argument {"n": i}, back to back.
  burst: (c) => {
    for (let i = 0; i < c.count; i++) io.emit(c.name, { n: i });
    return { ok: true };
  },
  // The server ends every connection (the client sees "io server disconnect").
  drop: () => {
    io.disconnectSockets(true);
    return { ok: true };
  },
  // Blocks the event loop: no pings go out meanwhile.
  stall: (c) => {
    const until = Date.now() + c.ms;
    while (Date.now() < until) {}
    return { ok: true };
  },
};

const rl = readline.createInterface({ input: process.stdin });
rl.on('line', (line) => {
  let c;
  try {
    c = JSON.parse(line);
  } catch (e) {
    return reply({ error: 'bad command line' });
  }
  const f = commands[c.cmd];
  reply(f ? f(c) : { error: 'unknown command ' + c.cmd });
});
rl.on('close', () => process.exit(0));

server.listen(0, '127.0.0.1', () => reply({ port: server.address().port }));
