// Serves a folder on localhost: the browser edition's page with its .js and .wasm beside it.
// usage: NODE_PATH=/usr/share/nodejs node serve.js FOLDER [PORT]   (PORT 0 picks a free one);
// also require()d by the tests.
// The files go out through Debian's serve-static (node-serve-static), which answers a malformed
// path with 400 and one that climbs out of the folder with 403, and goes on serving.
'use strict';
const fs = require('fs');
const http = require('http');
const path = require('path');

// Debian's Node.js finds its packages in /usr/share/nodejs by itself; another Node.js needs
// NODE_PATH=/usr/share/nodejs, which the Makefile sets.
function libraries() {
  try {
    return { serveStatic: require('serve-static'), finalhandler: require('finalhandler') };
  } catch (error) {
    throw new Error('needs node-serve-static and node-finalhandler (tools/setup/install-deps.sh test), ' +
      `found through NODE_PATH=/usr/share/nodejs: ${error.message.split('\n')[0]}`);
  }
}

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.wasm': 'application/wasm',
  '.png': 'image/png', '.mod': 'application/octet-stream' };

async function serve(folder, port, host = '127.0.0.1') {
  const { serveStatic, finalhandler } = libraries();
  const files = serveStatic(path.resolve(folder), {
    index: ['index.html'],
    dotfiles: 'ignore',
    fallthrough: true,
    redirect: false,
    cacheControl: false,
    setHeaders(response, file) {
      response.setHeader('Content-Type', TYPES[path.extname(file)] || 'application/octet-stream');
      response.setHeader('Cache-Control', 'no-cache');
    },
  });
  const server = http.createServer((request, response) => {
    files(request, response, finalhandler(request, response, { onerror: () => {} }));
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => resolve(server));
  });
}

module.exports = { serve };

if (require.main === module) {
  const [folder, port = '8080'] = process.argv.slice(2);
  if (!folder || !fs.existsSync(path.join(folder, 'index.html'))) {
    console.error(`serve.js: no index.html in ${folder || '(no folder given)'}; run make web first`);
    process.exit(2);
  }
  serve(folder, Number(port)).then((server) => {
    console.log(`Serving ${folder} at http://localhost:${server.address().port}/  (Ctrl+C stops)`);
  }, (error) => {
    console.error(`serve.js: ${error.message}`);
    process.exit(1);
  });
}
