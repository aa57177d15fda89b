// Benchmark, run by hand: how long the control page takes from the start
// of its navigation to the first status it applies (its first screen
// shown), median of 20 loads, each in a new page; target 300 ms.
//   VX_PAGE_FIXTURE=build/test/tests/vx-page-fixture node bench/page/first_status.mjs [loads]
// (the fixture of a release build gives the figures without sanitizers).
import {resolve} from 'node:path';

import {Fixture, launchBrowser, record} from '../../tests/page/browser/harness.mjs';

const LOADS = Number(process.argv[2] || 20);
const TARGET_MS = 300;
process.env.VX_PAGE_FIXTURE ||= resolve('build/test/tests/vx-page-fixture');

// The moment a screen first shows, in the page's own time since its
// navigation started.
function watchFirstScreen() {
  new MutationObserver((changes, observer) => {
    for (const c of changes) {
      if (c.target.classList && c.target.classList.contains('screen') && !c.target.hidden) {
        window.firstScreenAt = performance.now();
        observer.disconnect();
        return;
      }
    }
  }).observe(document, {subtree: true, attributes: true, attributeFilter: ['hidden']});
}

const browser = await launchBrowser();
const fixture = await Fixture.start();
try {
  await fixture.status(record({state: 'on', step: 'connected', active_mode: 'hotspot', clients: 1}));
  const bytes = (await (await fetch(`${fixture.origin}/`)).arrayBuffer()).byteLength;
  // One browser context, as one window holds the page; a fresh page each
  // load (the server sends no caching headers, so the page is fetched anew).
  // Measured twice: as the browser asks (it accepts compressed answers) and
  // with compression refused, which tells the server's encoding time apart.
  for (const [label, headers] of [['as the browser asks', {}], ['uncompressed', {'Accept-Encoding': 'identity'}]]) {
    const context = await browser.newContext({viewport: {width: 380, height: 640}, extraHTTPHeaders: headers});
    await context.addInitScript(watchFirstScreen);
    const times = [];
    for (let i = 0; i < LOADS; i++) {
      const page = await context.newPage();
      await page.goto(`${fixture.origin}/#token=${fixture.token}`);
      await page.waitForFunction(() => typeof window.firstScreenAt === 'number', null, {timeout: 10000});
      times.push(await page.evaluate(() => window.firstScreenAt));
      await page.close();
    }
    await context.close();
    times.sort((x, y) => x - y);
    const median = times.length % 2 ? times[(times.length - 1) / 2]
      : (times[times.length / 2 - 1] + times[times.length / 2]) / 2;
    console.log(`${label}: page ${(bytes / 1024).toFixed(1)} KB; navigation start to first applied status over ` +
      `${LOADS} loads: median ${median.toFixed(1)} ms, min ${times[0].toFixed(1)} ms, ` +
      `max ${times.at(-1).toFixed(1)} ms (target ${TARGET_MS} ms)`);
  }
} finally {
  await fixture.close();
  await browser.close();
}
