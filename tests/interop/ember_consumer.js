// An independent Ember+ consumer (node-emberplus's client) for the provider's
// interop test. Arguments: host port. It browses router/Zorvix/matrix 0,
// prints one JSON line of what it read, connects target 5 to source 2, and
// then waits until the provider shows target 6 on source 3 (a take made by
// someone else), printing one line for each step.
'use strict';
const path = require('path');
const { EmberClient } = require(path.join(__dirname, 'node_modules', 'node-emberplus'));
const { createTreeBranch } = require(path.join(__dirname, 'node_modules', 'node-emberplus', 'lib', 'common', 'common'));

const [host, port] = [process.argv[2], Number(process.argv[3])];

function say(object) { console.log(JSON.stringify(object)); }

function sourceOf(matrix, target) {
  const connection = matrix.connections && matrix.connections[target];
  return connection && connection.sources && connection.sources.length ? connection.sources[0] : undefined;
}

async function main() {
  const client = new EmberClient({ host, port, timeoutValue: 10000 });
  client.on('error', (e) => say({ error: String(e) }));
  await client.connectAsync();
  await client.getDirectoryAsync();
  const matrix = await client.getElementByPathAsync('router/Zorvix/matrix 0');
  // The labels hang below the matrix, where a directory of the matrix does
  // not lead: a consumer reaches them by the labels' base path.
  const basePath = matrix.contents.labels[0].basePath;
  await client.getDirectoryAsync(createTreeBranch(client.root, basePath + '.1'));
  const targets = client.root.getElementByPath(basePath + '.1');
  const labels = [];
  for (let i = 0; i < matrix.contents.targetCount; i++) {
    const label = targets.getElementByNumber(i);
    labels.push(label ? label.contents.value : null);
  }
  say({ step: 'read', path: matrix.getPath(), identifier: matrix.contents.identifier,
        targetCount: matrix.contents.targetCount, sourceCount: matrix.contents.sourceCount, labels });
  await client.matrixConnectAsync(matrix, 5, [2]);
  say({ step: 'connected', source: sourceOf(matrix, 5) });
  const deadline = Date.now() + 20000;
  while (sourceOf(matrix, 6) !== 3) {
    if (Date.now() > deadline) throw new Error('target 6 never showed source 3');
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  say({ step: 'followed', source: sourceOf(matrix, 6) });
  await client.disconnectAsync();
}

main().then(() => process.exit(0), (e) => { say({ error: String(e && e.stack || e) }); process.exit(1); });
