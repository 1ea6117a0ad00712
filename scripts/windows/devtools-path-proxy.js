#!/usr/bin/env node
// Test harness only: stands between a Windows build of the program (under Wine) and Linux
// Chromium's debugging port. Wine hands the program Windows paths (Z:\tmp\photo.png), which
// it passes on in its DevTools messages (file inputs, download folders); Linux Chromium
// cannot open them. The proxy forwards HTTP and the WebSocket both ways and rewrites
//   program -> browser: every JSON string that is a path on a Wine drive into its Unix path;
//   browser -> program: the Unix paths of files the browser names ("filePath", "downloadPath")
//                       into Z: paths.
//
//   node devtools-path-proxy.js BROWSER_PORT PORT_FILE
// Listens on a free loopback port and then writes PORT_FILE in Chromium's DevToolsActivePort
// form ("port\n/devtools/browser/<id>\n", atomically), copying the browser's own path.
'use strict';
const fs = require('fs');
const http = require('http');
const net = require('net');
const path = require('path');
const crypto = require('crypto');

const [browserPort, portFile] = [Number(process.argv[2]), process.argv[3]];
if (!browserPort || !portFile) {
  console.error('usage: devtools-path-proxy.js BROWSER_PORT PORT_FILE');
  process.exit(2);
}

// Wine's drives: each is a link in the prefix's dosdevices folder (z: is the Unix root).
function driveRoot(letter) {
  const prefix = process.env.WINEPREFIX || path.join(process.env.HOME || '/', '.wine');
  try {
    return fs.realpathSync(path.join(prefix, 'dosdevices', letter.toLowerCase() + ':'));
  } catch {
    return letter.toLowerCase() === 'z' ? '/' : null;
  }
}

const WINDOWS_PATH = /^([A-Za-z]):\\/;
function unixPath(text) {
  const match = WINDOWS_PATH.exec(text);
  if (!match) return text;
  const root = driveRoot(match[1]);
  if (root === null) return text;
  return path.posix.join(root, text.slice(3).split('\\').join('/'));
}

function windowsPath(text) {
  return 'Z:' + text.split('/').join('\\');
}

const NAMED_FILE_KEYS = new Set(['filePath', 'downloadPath']);

// Returns the value with its paths rewritten, or the same value when nothing changed.
function rewrite(value, toBrowser, key) {
  if (typeof value === 'string') {
    if (toBrowser) return unixPath(value);
    return NAMED_FILE_KEYS.has(key) && value.startsWith('/') ? windowsPath(value) : value;
  }
  if (Array.isArray(value)) {
    let changed = false;
    const items = value.map((item) => {
      const next = rewrite(item, toBrowser, key);
      changed ||= next !== item;
      return next;
    });
    return changed ? items : value;
  }
  if (value !== null && typeof value === 'object') {
    let changed = false;
    const entries = Object.entries(value).map(([name, item]) => {
      const next = rewrite(item, toBrowser, name);
      changed ||= next !== item;
      return [name, next];
    });
    return changed ? Object.fromEntries(entries) : value;
  }
  return value;
}

function rewriteMessage(text, toBrowser) {
  let message;
  try {
    message = JSON.parse(text);
  } catch {
    return text;
  }
  const next = rewrite(message, toBrowser, '');
  return next === message ? text : JSON.stringify(next);
}

function frame(opcode, payload, masked) {
  const length = payload.length;
  const head = [0x80 | opcode];
  const maskBit = masked ? 0x80 : 0;
  if (length < 126) {
    head.push(maskBit | length);
  } else if (length < 65536) {
    head.push(maskBit | 126, length >> 8, length & 0xff);
  } else {
    head.push(maskBit | 127);
    const size = Buffer.alloc(8);
    size.writeBigUInt64BE(BigInt(length));
    head.push(...size);
  }
  if (!masked) return Buffer.concat([Buffer.from(head), payload]);
  const mask = crypto.randomBytes(4);
  const body = Buffer.from(payload);
  for (let i = 0; i < body.length; i++) body[i] ^= mask[i & 3];
  return Buffer.concat([Buffer.from(head), mask, body]);
}

// Reads WebSocket frames from one side and writes them to the other, text messages
// rewritten (fragments joined first), control frames passed on as they come.
function relay(from, to, toBrowser) {
  let buffered = Buffer.alloc(0);
  let fragments = [];
  let fragmentOpcode = 0;
  from.on('data', (chunk) => {
    buffered = Buffer.concat([buffered, chunk]);
    for (;;) {
      if (buffered.length < 2) return;
      const fin = (buffered[0] & 0x80) !== 0;
      const opcode = buffered[0] & 0x0f;
      const masked = (buffered[1] & 0x80) !== 0;
      let length = buffered[1] & 0x7f;
      let offset = 2;
      if (length === 126) {
        if (buffered.length < 4) return;
        length = buffered.readUInt16BE(2);
        offset = 4;
      } else if (length === 127) {
        if (buffered.length < 10) return;
        length = Number(buffered.readBigUInt64BE(2));
        offset = 10;
      }
      const maskAt = offset;
      if (masked) offset += 4;
      if (buffered.length < offset + length) return;
      const payload = Buffer.from(buffered.subarray(offset, offset + length));
      if (masked) for (let i = 0; i < payload.length; i++) payload[i] ^= buffered[maskAt + (i & 3)];
      buffered = buffered.subarray(offset + length);

      if (opcode >= 0x8) {
        to.write(frame(opcode, payload, toBrowser));
        continue;
      }
      if (opcode !== 0) fragmentOpcode = opcode;
      fragments.push(payload);
      if (!fin) continue;
      let message = Buffer.concat(fragments);
      fragments = [];
      if (fragmentOpcode === 0x1)
        message = Buffer.from(rewriteMessage(message.toString('utf8'), toBrowser), 'utf8');
      to.write(frame(fragmentOpcode, message, toBrowser));
    }
  });
}

function endBoth(a, b) {
  const end = () => {
    a.destroy();
    b.destroy();
  };
  a.on('close', end);
  b.on('close', end);
  a.on('error', end);
  b.on('error', end);
}

const server = http.createServer((request, response) => {
  const upstream = http.request(
    { host: '127.0.0.1', port: browserPort, path: request.url, method: request.method, headers: request.headers },
    (answer) => {
      const chunks = [];
      answer.on('data', (chunk) => chunks.push(chunk));
      answer.on('end', () => {
        // The browser's own addresses would lead the program past the proxy.
        const body = Buffer.from(
          Buffer.concat(chunks).toString('utf8').split(`127.0.0.1:${browserPort}`).join(`127.0.0.1:${server.address().port}`)
            .split(`localhost:${browserPort}`).join(`127.0.0.1:${server.address().port}`),
          'utf8');
        const headers = { ...answer.headers, 'content-length': body.length };
        response.writeHead(answer.statusCode, headers);
        response.end(body);
      });
    });
  upstream.on('error', () => {
    response.writeHead(502);
    response.end();
  });
  request.pipe(upstream);
});

server.on('upgrade', (request, client, head) => {
  const browser = net.connect(browserPort, '127.0.0.1');
  endBoth(client, browser);
  browser.on('connect', () => {
    // No compression: the frames are read and rewritten here.
    const lines = [`${request.method} ${request.url} HTTP/1.1`];
    for (let i = 0; i < request.rawHeaders.length; i += 2) {
      const name = request.rawHeaders[i];
      if (name.toLowerCase() === 'sec-websocket-extensions') continue;
      lines.push(`${name}: ${request.rawHeaders[i + 1]}`);
    }
    browser.write(lines.join('\r\n') + '\r\n\r\n');
    // The browser's handshake answer goes back as it is; frames follow it.
    let answered = Buffer.alloc(0);
    const onAnswer = (chunk) => {
      answered = Buffer.concat([answered, chunk]);
      const end = answered.indexOf('\r\n\r\n');
      if (end < 0) return;
      browser.removeListener('data', onAnswer);
      client.write(answered.subarray(0, end + 4));
      relay(browser, client, false);
      relay(client, browser, true);
      const rest = answered.subarray(end + 4);
      if (rest.length) browser.emit('data', rest);
      if (head.length) client.emit('data', head);
    };
    browser.on('data', onAnswer);
  });
});

server.listen(0, '127.0.0.1', () => {
  http.get({ host: '127.0.0.1', port: browserPort, path: '/json/version' }, (answer) => {
    const chunks = [];
    answer.on('data', (chunk) => chunks.push(chunk));
    answer.on('end', () => {
      const address = JSON.parse(Buffer.concat(chunks).toString('utf8')).webSocketDebuggerUrl;
      const wsPath = new URL(address).pathname;
      const written = `${portFile}.proxy`;
      fs.writeFileSync(written, `${server.address().port}\n${wsPath}\n`);
      fs.renameSync(written, portFile);
    });
  }).on('error', (error) => {
    console.error(`devtools-path-proxy: the browser's port ${browserPort} does not answer: ${error.message}`);
    process.exit(1);
  });
});
