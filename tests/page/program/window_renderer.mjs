// A WebView2 renderer for the simulated PC: the app window's host starts
// it with its steps, then the page's address, the window's socket folder
// and the socket's name. It opens the address in chromium at 380 x 640,
// gives the page the functions the window bound, each call of which it
// forwards over the window's socket, and closes when the window is gone.
//
// Steps, in order: "screen:<name>" waits until that screen alone shows,
// "click:<selector>" clicks. It prints "[renderer] opened <address>",
// "[renderer] hash <the address's fragment once the page read it>",
// "[renderer] screen <name>" for each screen reached, and
// "[renderer] window gone".
import {connect} from 'node:net';
import {createInterface} from 'node:readline';

import {launchBrowser, until, visibleScreens} from '../browser/harness.mjs';

const PATIENCE = 90000;
const args = process.argv.slice(2);
const [url, folder, name] = args.slice(-3);
const steps = args.slice(0, -3);

// The socket's folder may be deeper than a socket address holds.
process.chdir(folder);
const socket = connect({path: name});
socket.write('R');
const lines = createInterface({input: socket});
const greeting = await new Promise((resolve) => lines.once('line', resolve));
const bound = JSON.parse(greeting).bound ?? [];

const browser = await launchBrowser();
let closing = false;
const close = async () => {
  if (closing) return;
  closing = true;
  console.log('[renderer] window gone');
  await browser.close().catch(() => {});
  process.exit(0);
};
socket.on('close', close);

const context = await browser.newContext({viewport: {width: 380, height: 640}});
const page = await context.newPage();
for (const fn of bound) {
  await page.exposeFunction(fn, (arg) => {
    socket.write(JSON.stringify({call: fn, arg: String(arg)}) + '\n');
  });
}
await page.goto(url);
console.log(`[renderer] opened ${url}`);
await until(async () => new URL(page.url()).hash === '', 'the page to read its token', PATIENCE);
console.log(`[renderer] hash ${new URL(page.url()).hash}`);
for (const step of steps) {
  if (step.startsWith('screen:')) {
    const want = step.slice(7);
    await until(async () => (await visibleScreens(page)).join() === want, `the ${want} screen`, PATIENCE);
    console.log(`[renderer] screen ${want}`);
  } else if (step.startsWith('click:')) {
    await page.click(step.slice(6));
  }
}
