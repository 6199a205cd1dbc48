// The independent Ember+ peer of the interop test. Each stdin line is a hex
// S101 stream; the peer decodes it with its own S101 codec and BER decoder
// and prints one JSON line per glow message: {"line": n, "root": ...}.
// With "encode" as argument it prints, one hex line each, its encodings of a
// GetDirectory on 1.1.0, a parameter value set and a matrix connect.
'use strict';
const path = require('path');
const emberplus = require(path.join(__dirname, 'node_modules', 'node-emberplus'));
const { S101Codec } = require(path.join(__dirname, 'node_modules', 'node-emberplus', 'lib', 'socket', 's101.codec'));
const { EmberLib } = emberplus;

function decodeLines(text) {
  text.split('\n').filter((l) => l.trim()).forEach((line, n) => {
    const codec = new S101Codec();
    codec.on('emberPacket', (packet) => {
      let root;
      try {
        root = EmberLib.decodeBuffer(packet);
      } catch (e) {
        console.log(JSON.stringify({ line: n, error: String(e) }));
        return;
      }
      console.log(JSON.stringify({ line: n, root: root.toJSON ? root.toJSON() : root }));
    });
    codec.dataIn(Buffer.from(line.trim(), 'hex'));
  });
}

function wire(node) {
  const { ExtendedWriter } = require(path.join(__dirname, 'node_modules', 'node-emberplus', 'lib', 'ber'));
  const writer = new ExtendedWriter();
  node.encode(writer);
  const codec = new S101Codec();
  return Buffer.concat(codec.encodeBER(writer.buffer)).toString('hex');
}

function encodeRequests() {
  const dir = new EmberLib.QualifiedNode('1.1.0').getDirectory(() => {});
  const param = new EmberLib.QualifiedParameter('1.1.0.1', EmberLib.ParameterType.integer, 7);
  const set = param.setValue(42);
  const { MatrixConnection } = require(path.join(__dirname, 'node_modules', 'node-emberplus', 'lib', 'common', 'matrix', 'matrix-connection'));
  const matrix = new EmberLib.QualifiedMatrix('1.2', 'video');
  const conn = new MatrixConnection(3);
  conn.setSources([5]);
  const connect = matrix.connect({ 3: conn });
  for (const node of [dir, set, connect]) console.log(wire(node));
}

if (process.argv[2] === 'encode') {
  encodeRequests();
  process.exit(0);
}

let input = '';
process.stdin.on('data', (d) => { input += d; });
process.stdin.on('end', () => decodeLines(input));
