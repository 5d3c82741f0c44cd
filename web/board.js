// The page's terminal: an 80x25 xterm.js screen connected to one of the
// board's lines over a WebSocket. The board's output arrives as UTF-8 in
// binary messages (a character may be split between two; xterm.js joins
// them); a text message is the board's reason for not taking the call.
'use strict';

(() => {
  const status = document.getElementById('status');
  // The PC's sixteen colours.
  const theme = {
    background: '#000000', foreground: '#aaaaaa', cursor: '#aaaaaa',
    black: '#000000', red: '#aa0000', green: '#00aa00', yellow: '#aa5500',
    blue: '#0000aa', magenta: '#aa00aa', cyan: '#00aaaa', white: '#aaaaaa',
    brightBlack: '#555555', brightRed: '#ff5555', brightGreen: '#55ff55', brightYellow: '#ffff55',
    brightBlue: '#5555ff', brightMagenta: '#ff55ff', brightCyan: '#55ffff', brightWhite: '#ffffff',
  };
  const term = new Terminal({
    cols: 80,
    rows: 25,
    fontSize: 16,
    fontFamily: '"DejaVu Sans Mono", "Liberation Mono", monospace',
    theme,
    cursorBlink: true,
    scrollback: 500,
    drawBoldTextInBrightColors: true,
  });
  term.open(document.getElementById('terminal'));
  // The terminal, for whoever inspects the page (the board's tests read its
  // text from here).
  window.boardTerminal = term;

  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const socket = new WebSocket(`${scheme}//${location.host}/ws?rows=${term.rows}`);
  socket.binaryType = 'arraybuffer';
  const encoder = new TextEncoder();
  let refusal = '';

  const over = (text) => {
    status.textContent = text;
    status.className = 'over';
    document.body.dataset.state = 'closed';
  };

  socket.onopen = () => {
    status.textContent = 'Connected.';
    document.body.dataset.state = 'open';
    term.focus();
  };
  socket.onmessage = (event) => {
    if (typeof event.data === 'string') {
      refusal = event.data.trim();
      term.write(`\r\n${refusal}\r\n`);
      return;
    }
    term.write(new Uint8Array(event.data));
  };
  socket.onclose = () => {
    over(refusal
      ? `${refusal} The connection is closed.`
      : 'The connection is closed. Reload the page to call again.');
  };
  term.onData((data) => {
    if (socket.readyState === WebSocket.OPEN) socket.send(encoder.encode(data));
  });
})();
