// The page's static server: a malformed or escaping path gets an error status, never the
// file outside the folder, and the server answers the next request as before.
'use strict';
const assert = require('node:assert');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');
const { serve } = require('../../tools/web/serve.js');

// The path exactly as written: fetch() would tidy away the dots and escapes under test.
function get(port, rawPath) {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port, path: rawPath }, (response) => {
      let body = '';
      response.on('data', (chunk) => { body += chunk; });
      response.on('end', () => resolve({ status: response.statusCode, body, type: response.headers['content-type'] }));
    }).on('error', reject);
  });
}

test('bad paths get an error status and the server goes on', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'meghivo-serve-'));
  fs.mkdirSync(path.join(dir, 'site'));
  fs.writeFileSync(path.join(dir, 'site', 'index.html'), '<p>page</p>');
  fs.writeFileSync(path.join(dir, 'site', 'meghivo.wasm'), 'wasm');
  fs.writeFileSync(path.join(dir, 'secret.txt'), 'OUTSIDE THE FOLDER');
  const server = await serve(path.join(dir, 'site'), 0);
  const port = server.address().port;
  try {
    for (const bad of ['/%', '/%E0%A4%A', '/%00', '/../secret.txt', '/%2e%2e/secret.txt', '/a/../../secret.txt',
      '/..%2fsecret.txt', '/missing.js']) {
      const response = await get(port, bad);
      assert.ok([400, 403, 404].includes(response.status), `${bad}: ${response.status}`);
      assert.doesNotMatch(response.body, /OUTSIDE/, bad);
      const next = await get(port, '/');
      assert.equal(next.status, 200, `after ${bad}`);
      assert.equal(next.body, '<p>page</p>');
    }
    const wasm = await get(port, '/meghivo.wasm');
    assert.equal(wasm.type, 'application/wasm', 'browsers compile only this type');
  } finally {
    server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
