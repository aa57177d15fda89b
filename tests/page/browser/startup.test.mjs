// Start-up: the token leaves the address, every call carries it, nothing
// is loaded from elsewhere, and the page the program serves is the
// generated document.
import assert from 'node:assert/strict';
import {after, before, test} from 'node:test';

import {Fixture, launchBrowser, nextPoll, openPage, pageDocument, record, until, waitScreen} from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

test('the token is read from the fragment, dropped from the address and sent on every call', async () => {
  const fixture = await Fixture.start();
  try {
    await fixture.status(record());
    const {page, context, requests, errors} = await openPage(browser, fixture, {query: 'x=1'});
    await waitScreen(page, 'off');
    await nextPoll(page);
    await page.click('#off-main');
    await until(() => fixture.calls('up').length === 1, 'the connect');
    assert.equal(page.url(), `${fixture.origin}/?x=1`);
    assert.equal(await page.evaluate(() => location.hash), '');
    const calls = requests.filter((r) => new URL(r.url()).pathname !== '/');
    assert.ok(calls.some((r) => r.url().endsWith('/status')));
    assert.ok(calls.some((r) => r.url().endsWith('/ui-event')));
    for (const r of calls) {
      assert.equal(r.headers()['x-vx-control-token'], fixture.token, r.url());
    }
    for (const r of requests) assert.ok(r.url().startsWith(fixture.origin + '/'), `left the origin: ${r.url()}`);
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await fixture.close();
  }
});

test('a page without a token is refused and shows the unknown failure', async () => {
  const fixture = await Fixture.start();
  try {
    await fixture.status(record());
    const {page, context} = await openPage(browser, fixture, {token: ''});
    await waitScreen(page, 'error');
    assert.equal(await page.locator('#err-title').innerText(), '操作没有完成');
    assert.equal(fixture.calls('status').length, 0);
    await context.close();
  } finally {
    await fixture.close();
  }
});

test('the served page is the CRLF build-tree document with the three faces, and the faces load from it', async () => {
  const fixture = await Fixture.start();
  try {
    const served = Buffer.from(await (await fetch(`${fixture.origin}/`)).arrayBuffer());
    assert.ok(served.equals(pageDocument()), 'served bytes differ from the build-tree copy');
    const text = served.toString('utf8');
    assert.equal(text.replace(/\r\n/g, '').includes('\n'), false, 'a lone LF');
    assert.equal(text.replace(/\r\n/g, '').includes('\r'), false, 'a lone CR');
    assert.equal(text.match(/url\("data:font\/woff2;base64,/g).length, 3);
    await fixture.status(record());
    const {page, context} = await openPage(browser, fixture);
    await waitScreen(page, 'off');
    const loaded = await page.evaluate(async () => {
      await document.fonts.ready;
      const weights = ['500', '600', '700'];
      return weights.map((w) => document.fonts.check(`${w} 16px "Chakra Petch"`) &&
        Array.from(document.fonts).some((f) => f.family.includes('Chakra Petch') && f.weight === w && f.status === 'loaded'));
    });
    assert.deepEqual(loaded, [true, true, true]);
    await context.close();
  } finally {
    await fixture.close();
  }
});
