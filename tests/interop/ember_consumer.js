// An independent Ember+ consumer (node-emberplus's client) for the provider's
// interop tests. Arguments: host port [mode target source].
//
// It connects (trying again while nothing listens yet, so that its own
// connection is the provider's first), asks for the root directory once,
// browses router/Zorvix/matrix 0 and prints one JSON line of what it read.
// Then, by mode:
//   walk (the default): connects target 5 to source 2, and waits until the
//     provider shows target 6 on source 3 (a take made by someone else);
//   refused (arguments target source before): waits until target shows
//     source before, connects target to source (a connect the router
//     refuses), and waits until the provider shows before on target again,
//     printing how long that took;
//   watch (the same arguments): waits until target shows before, then
//     until it shows source, then until it shows another one again;
//   expect (arguments target:source ...): waits until every target shows
//     its source ("-" for none: no connection);
//   label (arguments t|s index text): waits until that target's (t) or
//     source's (s) label reads text (a label the provider renames).
// One line is printed for each step; any failure is one "error" line and
// exit status 1.
'use strict';
const path = require('path');
const { EmberClient } = require(path.join(__dirname, 'node_modules', 'node-emberplus'));
const { createTreeBranch } = require(path.join(__dirname, 'node_modules', 'node-emberplus', 'lib', 'common', 'common'));

const [host, port] = [process.argv[2], Number(process.argv[3])];
const mode = process.argv[4] || 'walk';
const [target, source, before] = [Number(process.argv[5]), Number(process.argv[6]), Number(process.argv[7])];

function say(object) { console.log(JSON.stringify(object)); }

function sourceOf(matrix, t) {
  const connection = matrix.connections && matrix.connections[t];
  return connection && connection.sources && connection.sources.length ? connection.sources[0] : undefined;
}

async function waitFor(what, condition, ms = 30000) {
  const deadline = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(typeof what === 'function' ? what() : what);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// Refused connections never reach the provider: only the accepted one counts.
async function connect() {
  const deadline = Date.now() + 30000;
  for (;;) {
    const client = new EmberClient({ host, port, timeoutValue: 10000 });
    client.on('error', () => {});
    try {
      await client.connectAsync();
      client.on('error', (e) => say({ error: String(e) }));
      return client;
    } catch (e) {
      if (Date.now() > deadline) throw e;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
}

async function main() {
  const client = await connect();
  const root = await client.getDirectoryAsync();
  say({ step: 'root', elements: root.getChildren().map((e) => e.contents.identifier) });
  const matrix = await client.getElementByPathAsync('router/Zorvix/matrix 0');
  // The labels hang below the matrix, where a directory of the matrix does
  // not lead: a consumer reaches them by the labels' base path.
  const basePath = matrix.contents.labels[0].basePath;
  const readLabels = async (node, count) => {
    await client.getDirectoryAsync(createTreeBranch(client.root, basePath + node));
    const parent = client.root.getElementByPath(basePath + node);
    const texts = [];
    for (let i = 0; i < count; i++) {
      const label = parent.getElementByNumber(i);
      texts.push(label ? label.contents.value : null);
    }
    return texts;
  };
  const labels = await readLabels('.1', matrix.contents.targetCount);
  const sourceLabels = await readLabels('.2', matrix.contents.sourceCount);
  say({ step: 'read', path: matrix.getPath(), identifier: matrix.contents.identifier,
        targetCount: matrix.contents.targetCount, sourceCount: matrix.contents.sourceCount, labels, sourceLabels });
  if (mode === 'walk') {
    await client.matrixConnectAsync(matrix, 5, [2]);
    say({ step: 'connected', source: sourceOf(matrix, 5) });
    await waitFor('target 6 never showed source 3', () => sourceOf(matrix, 6) === 3);
    say({ step: 'followed', source: sourceOf(matrix, 6) });
  } else if (mode === 'refused') {
    await waitFor(`target ${target} never showed source ${before}`, () => sourceOf(matrix, target) === before);
    say({ step: 'before', source: before });
    const start = Date.now();
    await client.matrixConnectAsync(matrix, target, [source]);
    say({ step: 'connected' });
    await waitFor(`target ${target} never showed source ${before} again`, () => sourceOf(matrix, target) === before);
    say({ step: 'reverted', source: sourceOf(matrix, target), ms: Date.now() - start });
  } else if (mode === 'watch') {
    await waitFor(`target ${target} never showed source ${before}`, () => sourceOf(matrix, target) === before);
    // Every source the target showed, in order: a state that lasted less
    // than a poll is still seen through the change event.
    const seen = [before];
    const note = () => { const s = sourceOf(matrix, target); if (seen[seen.length - 1] !== s) seen.push(s); };
    client.on('value-change', note);
    say({ step: 'watching', source: before });
    await waitFor(`target ${target} never showed source ${source}`, () => { note(); return seen.includes(source); });
    say({ step: 'shown', source });
    await waitFor(`target ${target} stayed on source ${source}`, () => {
      note();
      return seen[seen.length - 1] !== source;
    });
    say({ step: 'reverted', source: seen[seen.length - 1] });
  } else if (mode === 'expect') {
    const pairs = process.argv.slice(5).map((pair) => {
      const [t, s] = pair.split(':');
      return [Number(t), s === '-' ? undefined : Number(s)];
    });
    const shown = () => pairs.map(([t]) => [t, sourceOf(matrix, t)]);
    await waitFor(() => `the targets never showed ${process.argv.slice(5).join(' ')}: ${JSON.stringify(shown())}`,
                  () => pairs.every(([t, s]) => sourceOf(matrix, t) === s));
    say({ step: 'shown', sources: shown() });
  } else if (mode === 'label') {
    const [kind, index, text] = [process.argv[5], Number(process.argv[6]), process.argv[7]];
    const shown = () => {
      const label = client.root.getElementByPath(basePath + (kind === 's' ? '.2' : '.1') + '.' + index);
      return label ? label.contents.value : null;
    };
    await waitFor(() => `label ${kind} ${index} never read ${text}: ${shown()}`, () => shown() === text);
    say({ step: 'label', text: shown() });
  } else {
    throw new Error(`unknown mode ${mode}`);
  }
  await client.disconnectAsync();
}

main().then(() => process.exit(0), (e) => { say({ error: String(e && e.stack || e) }); process.exit(1); });
