// The board's web page end to end: bbshost with its web front in a process
// of its own, and headless Chromium (driven by playwright-core) as the
// callers. The first caller signs up, uses the menu and writes a message; a
// second tab is a second caller who sees the first in who-is-on; a third
// is one too many for the address, and a caller from elsewhere finds every
// line busy; a page of another origin may not open the terminal. The text is read from the xterm.js buffer.
//
//   node web_caller_test.js BBSHOST WEB_DIR SCREENSHOT
//
// WEB_DIR holds node_modules (playwright-core); SCREENSHOT is where the
// first caller's page is saved as PNG. Prints "N passed, N failed".
'use strict';

const {spawn} = require('child_process');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');

const [bbshost, webDir, screenshotPath] = process.argv.slice(2);
const kChromium = '/usr/bin/chromium';
const kChromiumFlags = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
                        '--disable-background-networking', '--disable-component-update', '--disable-sync'];
// A safety limit for anything the board should do at once (the sanitizer
// builds are slow).
const kLimitMs = 30000;
const kBoardName = 'Harbour Light <BBS>';
const kMenu = ']oodbye';

// The bulletin as a PC sysop writes it: CP437 box drawing and the sixteen
// ANSI colours (eight, and eight bold).
function cp437Bulletin() {
  const esc = '\x1b[';
  const box = (left, fill, right) => Buffer.from([left, ...Array(38).fill(fill), right]);
  const parts = [
    Buffer.from(`${esc}1;33m`), box(0xc9, 0xcd, 0xbb), Buffer.from('\r\n'),
    Buffer.from([0xba]), Buffer.from('   Welcome, web caller, to the board  '), Buffer.from([0xba, 0x0d, 0x0a]),
    box(0xc8, 0xcd, 0xbc), Buffer.from(`${esc}0m\r\n`),
  ];
  for (const bold of [0, 1]) {
    for (let colour = 30; colour <= 37; colour++) parts.push(Buffer.from(`${esc}${bold};${colour}m`), Buffer.from([0xdb, 0xdb, 0xdb]));
    parts.push(Buffer.from(`${esc}0m\r\n`));
  }
  return Buffer.concat(parts);
}

// The colour bar's cells as the terminal holds them: [palette colour, bold].
async function colourBar(page) {
  return page.evaluate(() => {
    const buffer = window.boardTerminal.buffer.active;
    for (let y = buffer.length - 1; y >= 0; y--) {
      const line = buffer.getLine(y);
      if (!line.translateToString(true).startsWith('\u2588'.repeat(24))) continue;
      const above = buffer.getLine(y - 1);
      const cells = [];
      for (const row of [above, line]) {
        for (let x = 0; x < 24; x += 3) {
          const cell = row.getCell(x);
          cells.push([cell.isFgPalette() ? cell.getFgColor() : -1, cell.isBold() ? 1 : 0]);
        }
      }
      return cells;
    }
    return [];
  });
}

let passed = 0;
let failed = 0;
function check(ok, what, detail = '') {
  if (ok) {
    passed++;
    console.log(`ok: ${what}`);
  } else {
    failed++;
    console.log(`FAILED: ${what}${detail ? `\n${detail}` : ''}`);
  }
}

// bbshost headless on free loopback ports (telnet and web) with its own data
// directory and two caller lines; resolves with the web port.
function startBoard(dataDir, configPath) {
  const board = spawn(bbshost, ['--headless', '-p', '0', '--http-port', '0', '-d', dataDir, '-n', '11', '-l', '2',
                                '-c', configPath],
                      {stdio: ['ignore', 'pipe', 'pipe']});
  let output = '';
  const port = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the board did not start:\n${output}`)), kLimitMs);
    const take = (chunk) => {
      output += chunk;
      const m = /Web on [0-9.]+:(\d+)/.exec(output);
      if (m && /telnet on /.test(output)) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    };
    board.stdout.on('data', take);
    board.stderr.on('data', take);
    board.on('exit', (code) => reject(new Error(`the board ended (${code}):\n${output}`)));
  });
  return {board, port, output: () => output};
}

// The terminal's whole text (scrollback and screen), a row a line; rows that
// wrap are joined.
async function terminalText(page) {
  return page.evaluate(() => {
    const buffer = window.boardTerminal.buffer.active;
    let text = '';
    for (let y = 0; y < buffer.length; y++) {
      const line = buffer.getLine(y);
      if (y > 0 && !line.isWrapped) text += '\n';
      text += line.translateToString(true);
    }
    return text;
  });
}

// A caller on one page: types lines and waits for text that comes after
// what it has already seen (the board only adds text: nothing clears it).
class WebCaller {
  constructor(page) {
    this.page = page;
    this.seen = 0;
  }
  async expect(want) {
    const target = want.trimEnd();
    const until = Date.now() + kLimitMs;
    let text = '';
    while (Date.now() < until) {
      text = await terminalText(this.page);
      const at = text.indexOf(target, this.seen);
      if (at >= 0) {
        this.seen = at + target.length;
        return true;
      }
      await new Promise((r) => setTimeout(r, 50));
    }
    console.log(`-- waited for ${JSON.stringify(want)}; the terminal shows:\n${text.slice(this.seen)}`);
    return false;
  }
  async line(text) {
    await this.page.keyboard.type(text);
    await this.page.keyboard.press('Enter');
  }
  async answer(text, next) {
    await this.line(text);
    return this.expect(next);
  }
}

async function openCaller(context, port) {
  const page = await context.newPage();
  await page.setViewportSize({width: 900, height: 620});
  await page.goto(`http://127.0.0.1:${port}/`);
  await page.click('#terminal');
  return new WebCaller(page);
}

async function signUp(c, name, password) {
  return await c.expect('NEW to sign up: ') && await c.answer('new', 'characters): ') &&
         await c.answer(name, '(at least 6 characters): ') && await c.answer(password, 'again: ') &&
         await c.answer(password, 'city: ') && await c.answer('Springfield', 'country (Enter to leave it out): ') &&
         await c.answer('', '(Enter to leave it out): ') && await c.answer('', kMenu);
}

// A WebSocket upgrade of the terminal's address that claims to come from a
// page of `origin`, made from the loopback address `from`: resolves with the
// HTTP status and, once upgraded, the text of the board's first message.
function upgrade(port, origin, from = '127.0.0.1') {
  return new Promise((resolve) => {
    const request = http.request({
      host: '127.0.0.1', port, path: '/ws?rows=25', localAddress: from,
      headers: {Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13',
                'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==', Origin: origin},
    });
    request.on('response', (response) => {
      response.resume();
      resolve({status: response.statusCode, text: ''});
    });
    request.on('upgrade', (response, socket, head) => {
      let bytes = head;
      const timer = setTimeout(() => finish(), kLimitMs);
      // An unmasked text frame from the board, shorter than 126 bytes.
      const finish = () => {
        clearTimeout(timer);
        socket.destroy();
        const length = bytes.length >= 2 ? bytes[1] & 0x7f : 0;
        resolve({status: response.statusCode, text: bytes.subarray(2, 2 + length).toString('utf8')});
      };
      const take = (chunk) => {
        bytes = Buffer.concat([bytes, chunk]);
        if (bytes.length >= 2 && bytes.length >= 2 + (bytes[1] & 0x7f)) finish();
      };
      socket.on('data', take);
      socket.on('end', finish);
      take(Buffer.alloc(0));
    });
    request.on('error', () => resolve({status: 0, text: ''}));
    request.end();
  });
}

async function main() {
  check(fs.existsSync(kChromium), `Chromium is at ${kChromium} (Debian's chromium package)`);
  const {chromium} = require(path.join(path.resolve(webDir), 'node_modules', 'playwright-core'));
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'bbs-web-test-'));
  const configPath = path.join(scratch, 'bbs.conf');
  fs.writeFileSync(configPath, `board_name = ${kBoardName}\nconnections_per_address = 2\n`);
  const dataDir = path.join(scratch, 'data');
  fs.mkdirSync(dataDir);
  fs.writeFileSync(path.join(dataDir, 'bulletin.txt'), cp437Bulletin());
  const {board, port: portReady, output} = startBoard(dataDir, configPath);
  let context;
  try {
    const port = await portReady;
    context = await chromium.launchPersistentContext(path.join(scratch, 'profile'), {
      executablePath: kChromium, headless: true, args: kChromiumFlags, timeout: kLimitMs,
    });
    context.setDefaultTimeout(kLimitMs);

    check((await upgrade(port, 'http://elsewhere.example')).status === 403, 'a page of another origin gets no terminal');

    const ada = await openCaller(context, port);
    check(await ada.page.title() === kBoardName, 'the page\'s title is the board\'s name', await ada.page.title());
    check((await ada.page.textContent('h1')) === kBoardName, 'the page shows the board\'s name');
    // The terminal is known: no questions about it, straight to the name.
    check(await signUp(ada, 'Ada Lovelace', 'analytical'), 'a web caller signs up');
    const afterSignUp = await terminalText(ada.page);
    check(!afterSignUp.includes('ANSI colour?'), 'a web caller is not asked about the terminal');
    await ada.line('s');
    check(await ada.expect('ANSI colour, 24 lines a screen'), 'a web caller has ANSI and 24 lines a screen');
    check(await ada.answer('q', kMenu), 'back at the menu');
    await ada.line('m;w');
    check(await ada.expect('To (Enter for All): ') && await ada.answer('', 'Subject: ') &&
          await ada.answer('Engines', '  1: ') && await ada.answer('The engine weaves algebraic patterns.', '  2: ') &&
          await ada.answer('.s', 'is saved in'), 'a web caller writes a message');
    await ada.line('q');
    await ada.expect(kMenu);
    // The bulletin door: the PC's box drawing and colours on the page.
    await ada.line('d');
    check(await ada.expect('Which door') && await ada.answer('b', '\u255a' + '\u2550'.repeat(38) + '\u255d') &&
          await ada.expect(kMenu), 'box drawing in CP437 arrives as the same lines on the page');
    const expected = [];
    for (const bold of [0, 1]) for (let colour = 0; colour < 8; colour++) expected.push([colour, bold]);
    const cells = await colourBar(ada.page);
    check(JSON.stringify(cells) === JSON.stringify(expected), 'the sixteen colours arrive as themselves',
          JSON.stringify(cells));
    await ada.page.screenshot({path: screenshotPath});
    check(fs.statSync(screenshotPath).size > 0, `the page is saved as ${screenshotPath}`);

    const bob = await openCaller(context, port);
    check(await signUp(bob, 'Bob Babbage', 'difference'), 'a second tab is a second caller');
    await bob.line('w');
    check(await bob.expect('Ada lovelace') && await bob.expect(kMenu), 'the second caller sees the first in who-is-on');

    // A third tab from the same address is one too many; a caller from
    // another address finds every line busy. Each is told why.
    const third = await context.newPage();
    await third.goto(`http://127.0.0.1:${port}/`);
    await third.waitForSelector('body[data-state="closed"]');
    const status = await third.textContent('#status');
    check(status.includes('Too many connections from your address.') && status.includes('The connection is closed.'),
          'a caller refused by the limits per address is told so on the page', status);
    const busy = await upgrade(port, `http://127.0.0.1:${port}`, '127.1.0.9');
    check(busy.status === 101 && busy.text === 'All lines are busy. Please call again later.',
          'a caller who finds every line busy is told so', JSON.stringify(busy));

    await bob.line('g');
    check(await bob.expect('Goodbye'), 'the second caller logs off');
    await bob.page.waitForSelector('body[data-state="closed"]');
    check((await bob.page.textContent('#status')).includes('The connection is closed.'),
          'the line\'s hang-up closes the page\'s connection');
    // Closing a tab is carrier loss: the board logs the caller off.
    await ada.page.close();
    const until = Date.now() + kLimitMs;
    while (Date.now() < until && !output().includes('Ada Lovelace logged off')) {
      await new Promise((r) => setTimeout(r, 100));
    }
    check(output().includes('Ada Lovelace logged off'), 'a closed tab logs its caller off', output());
    // Both calls gave back their line and their count for the address.
    // (The board frees a line a moment after the caller's log-off: a tab
    // refused meanwhile is tried again.)
    let freeAgain = false;
    for (let attempt = 0; attempt < 50 && !freeAgain; attempt++) {
      const page = await context.newPage();
      await page.goto(`http://127.0.0.1:${port}/`);
      const shown = await page.waitForFunction(() => {
        if (document.body.dataset.state === 'closed') return 'refused';
        const buffer = window.boardTerminal.buffer.active;
        for (let y = 0; y < buffer.length; y++) {
          if (buffer.getLine(y).translateToString(true).includes('NEW to sign up:')) return 'line';
        }
        return false;
      });
      freeAgain = (await shown.jsonValue()) === 'line';
      await page.close();
      if (!freeAgain) await new Promise((r) => setTimeout(r, 200));
    }
    check(freeAgain, 'the address and the lines are free again for a new tab');
  } catch (error) {
    check(false, 'the test ran to its end', String(error && error.stack || error));
  } finally {
    if (context) await context.close().catch(() => {});
    board.kill('SIGTERM');
    await new Promise((resolve) => board.exitCode !== null ? resolve() : board.on('exit', resolve));
    check(board.exitCode === 0, 'the board stops cleanly', `exit ${board.exitCode} ${board.signalCode}\n${output()}`);
    fs.rmSync(scratch, {recursive: true, force: true});
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exitCode = failed === 0 ? 0 : 1;
}

main();
