// The independent TSL UMD v5.0 peer of the interop tests (npm tsl-umd-v5).
//   node tsl_peer.js encode JSON...
//                              prints its packet of each tally as hex, plain
//                              and with DLE/STX: {"plain": hex, "wrapped": hex}
//   node tsl_peer.js decode HEX...
//                              prints what its processTally makes of each
//                              packet as one JSON line
//   node tsl_peer.js listen tcp|udp COUNT
//                              listens on a free port, prints "listening
//                              PORT", then one JSON line per received
//                              tally, and exits after COUNT
//   node tsl_peer.js send tcp|udp PORT JSON [wrapped]
//                              sends one tally to 127.0.0.1 and exits
//   node tsl_peer.js repeat udp PORT JSON MS
//                              sends the tally to 127.0.0.1 every MS ms,
//                              printing "sent N" after each, until stopped
'use strict';
const path = require('path');
const TSL5 = require(path.join(__dirname, 'node_modules', 'tsl-umd-v5'));

function brief(msg) {
  return { screen: msg.screen, index: msg.index, control: msg.control, text: msg.display.text };
}

const umd = new TSL5();
const args = process.argv.slice(3);
const [mode, kind, port, arg, extra] = process.argv.slice(2);

if (mode === 'encode') {
  args.forEach((line) => {
    const plain = umd.constructPacket(JSON.parse(line), false).toString('hex');
    const wrapped = umd.constructPacket(JSON.parse(line), true).toString('hex');
    console.log(JSON.stringify({ plain, wrapped }));
  });
} else if (mode === 'decode') {
  umd.on('message', (msg) => console.log(JSON.stringify(brief(msg))));
  args.forEach((line) => umd.processTally(Buffer.from(line, 'hex')));
} else if (mode === 'listen') {
  let left = Number(port);
  umd.on('message', (msg) => {
    console.log(JSON.stringify(brief(msg)));
    if (--left <= 0) process.exit(0);
  });
  // The peer hides its sockets: catch them as it makes them, to learn the
  // port and when it is bound.
  const announce = (socket) => {
    socket.on('listening', () => console.log('listening ' + socket.address().port));
    return socket;
  };
  if (kind === 'tcp') {
    const net = require('net');
    const create = net.createServer;
    net.createServer = (...args) => announce(create(...args));
    umd.listenTCP(0);
  } else {
    const dgram = require('dgram');
    const create = dgram.createSocket;
    dgram.createSocket = (...args) => announce(create(...args));
    umd.listenUDP(0);
  }
} else if (mode === 'send') {
  const tally = JSON.parse(arg);
  const sequence = extra === undefined ? undefined : extra === 'wrapped';
  if (kind === 'tcp') umd.sendTallyTCP('127.0.0.1', Number(port), tally, sequence);
  else umd.sendTallyUDP('127.0.0.1', Number(port), tally, sequence);
  setTimeout(() => process.exit(0), 500);
} else if (mode === 'repeat' && kind === 'udp') {
  const tally = JSON.parse(arg);
  let sent = 0;
  const once = () => {
    umd.sendTallyUDP('127.0.0.1', Number(port), tally);
    console.log('sent ' + ++sent);
  };
  once();
  setInterval(once, Number(extra));
} else {
  console.error('usage: tsl_peer.js encode|decode|listen|send|repeat ...');
  process.exit(2);
}
