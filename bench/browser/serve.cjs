// Serves chat.html on 127.0.0.1 at a free port for both sides of the benchmark and
// prints the port once listening. Ends when its standard input closes.
const http = require('http');
const fs = require('fs');
const path = require('path');

const page = fs.readFileSync(path.join(__dirname, 'chat.html'));
const server = http.createServer((request, response) => {
  if (request.url.startsWith('/chat')) {
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(page);
  } else {
    response.writeHead(404);
    response.end();
  }
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
// The script holds the other end; when it ends, so does the server, whatever killed it.
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
