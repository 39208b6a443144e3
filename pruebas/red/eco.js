// Echo server on the `ws` package, loopback only: prints "puerto <p>".
const path = require('path');
let WebSocket;
try { WebSocket = require('ws'); } catch (e) { WebSocket = require('/usr/share/nodejs/ws'); }
const servidor = new WebSocket.WebSocketServer({ host: '127.0.0.1', port: 0, maxPayload: 8 << 20 });
servidor.on('listening', () => console.log('puerto ' + servidor.address().port));
servidor.on('connection', (ws) => {
  ws.on('message', (datos, binario) => ws.send(datos, { binary: binario }));
});
