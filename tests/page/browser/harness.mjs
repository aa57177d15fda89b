// Shared pieces of the control page's browser tests: the fixture program
// (the page and scripted control API answers on an address of its own),
// Debian's chromium through playwright-core, and waits with a bound.
import {spawn} from 'node:child_process';
import {randomBytes, randomInt} from 'node:crypto';
import {accessSync, constants, readFileSync} from 'node:fs';
import {createRequire} from 'node:module';
import {delimiter, join} from 'node:path';
import {createInterface} from 'node:readline';
import {execFileSync} from 'node:child_process';
import vm from 'node:vm';

import {after, before} from 'node:test';

const require = createRequire(import.meta.url);
const {chromium} = require('playwright-core');

export const START_TIME = new Date('2025-03-01T10:00:00Z');

function onPath(name) {
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    const candidate = join(dir, name);
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      // next
    }
  }
  throw new Error(`${name} is not on PATH (scripts/setup.sh installs Debian's chromium)`);
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: onPath('chromium'),
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--no-first-run'],
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits until fn() gives a truthy value (returned), or fails after ms.
export async function until(fn, what, ms = 5000) {
  const deadline = Date.now() + ms;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await sleep(15);
  }
}

// One browser and one fixture for the tests of a file, handed to `use`
// before the first test and closed after the last.
export function shareBrowserAndFixture(use) {
  let browser;
  let fixture;
  before(async () => {
    browser = await launchBrowser();
    fixture = await Fixture.start();
    use(browser, fixture);
  });
  after(async () => {
    await fixture.close();
    await browser.close();
  });
}

// Runs check() (which asserts) until it passes, or rethrows its last
// failure after ms: the page applies an answer a little after it arrives.
export async function eventually(check, ms = 5000) {
  const deadline = Date.now() + ms;
  for (;;) {
    try {
      return await check();
    } catch (e) {
      if (Date.now() > deadline) throw e;
    }
    await sleep(15);
  }
}

export class Fixture {
  static async start() {
    for (let attempt = 0; ; attempt++) {
      const addr = `127.${randomInt(1, 255)}.${randomInt(0, 256)}.${randomInt(2, 255)}:9091`;
      const f = new Fixture(addr, randomBytes(32).toString('hex'));
      if (await f.ready) return f;
      if (attempt >= 5) throw new Error('the page fixture did not start');
    }
  }

  constructor(addr, token) {
    this.addr = addr;
    this.origin = `http://${addr}`;
    this.token = token;
    this.log = [];
    this.seq = 0;
    this.acks = new Map();
    this.proc = spawn(process.env.VX_PAGE_FIXTURE, ['--addr', addr, '--token', token],
      {stdio: ['pipe', 'pipe', 'inherit']});
    let readyResolve;
    this.ready = new Promise((resolve) => { readyResolve = resolve; });
    this.proc.on('exit', () => readyResolve(false));
    createInterface({input: this.proc.stdout}).on('line', (text) => {
      let line;
      try {
        line = JSON.parse(text);
      } catch {
        return;
      }
      if (line.ready) readyResolve(true);
      if ('ack' in line) {
        const done = this.acks.get(line.ack);
        if (done) done(line);
        return;
      }
      this.log.push(line);
    });
  }

  async send(command) {
    const seq = ++this.seq;
    const ack = new Promise((resolve) => this.acks.set(seq, resolve));
    this.proc.stdin.write(JSON.stringify({seq, ...command}) + '\n');
    const line = await ack;
    if (line.error) throw new Error(`fixture refused ${JSON.stringify(command)}: ${line.error}`);
  }

  status(record) { return this.send({op: 'status', record}); }
  result(fn, {error = null, status = null} = {}) { return this.send({op: 'result', fn, error, status}); }
  hold(fn) { return this.send({op: 'hold', fn}); }
  release(fn) { return this.send({op: 'release', fn}); }
  delay(fn, ms) { return this.send({op: 'delay', fn, ms}); }

  calls(fn) { return this.log.filter((l) => l.call === fn); }
  // Each event once: a try that the page's clock timed out is sent again
  // with the same identifier, as the receiver expects.
  events(name) {
    const seen = new Set();
    return this.calls('ui_event').filter((l) => !name || l.args.event_name === name)
      .filter((l) => !seen.has(l.args.event_id) && seen.add(l.args.event_id))
      .map((l) => ({name: l.args.event_name, attributes: l.args.attributes}));
  }
  // The order of calls and events: "up", "down", ... and "event:<name>".
  sequence() {
    const seen = new Set();
    return this.log.filter((l) => l.call && l.call !== 'status')
      .filter((l) => l.call !== 'ui_event' || (!seen.has(l.args.event_id) && seen.add(l.args.event_id)))
      .map((l) => (l.call === 'ui_event' ? `event:${l.args.event_name}` : l.call));
  }

  async close() {
    this.proc.stdin.end();
    await new Promise((resolve) => {
      if (this.proc.exitCode !== null) resolve();
      else this.proc.on('exit', resolve);
    });
  }
}

// A page on the fixture: fresh context at 380 x 640 with reduced motion,
// the page's clock installed and paused before it loads.
export async function openPage(browser, fixture, {query = '', token = fixture.token, bind} = {}) {
  const context = await browser.newContext({viewport: {width: 380, height: 640}, reducedMotion: 'reduce'});
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  const requests = [];
  page.on('request', (r) => requests.push(r));
  // Polls in flight, so that a test advances the clock only between polls
  // (the page skips a poll while one is in flight).
  page.polls = {sent: 0, open: 0};
  const isPoll = (r) => new URL(r.url()).pathname === '/status';
  page.on('request', (r) => { if (isPoll(r)) { page.polls.sent++; page.polls.open++; } });
  page.on('requestfinished', (r) => { if (isPoll(r)) page.polls.open--; });
  page.on('requestfailed', (r) => { if (isPoll(r)) page.polls.open--; });
  if (bind) await page.addInitScript(bind);
  await page.clock.install({time: START_TIME});
  await page.clock.pauseAt(new Date(START_TIME.getTime() + 1000));
  const search = query ? `?${query}` : '';
  await page.goto(`${fixture.origin}/${search}#token=${token}`);
  return {page, context, errors, requests};
}

export async function visibleScreens(page) {
  return page.evaluate(() => Array.from(document.querySelectorAll('.screen'))
    .filter((s) => !s.hidden && getComputedStyle(s).display !== 'none')
    .map((s) => s.getAttribute('data-screen')));
}

export async function waitScreen(page, name, ms = 5000) {
  await until(async () => {
    const shown = await visibleScreens(page);
    return shown.length === 1 && shown[0] === name;
  }, `screen ${name} (shown: ${JSON.stringify(await visibleScreens(page))})`, ms);
  // The reports a screen sends go out after its next frame.
  await page.clock.runFor(50);
}

// Advances the page's clock by one poll interval and waits for the poll
// the fixture then answers.
export async function nextPoll(page, ms = 1400) {
  await until(() => page.polls.open === 0, 'the poll in flight');
  const before = page.polls.sent;
  await page.clock.runFor(ms);
  await until(() => page.polls.sent > before && page.polls.open === 0, 'a status poll');
  await page.clock.runFor(50);
}

export async function text(page, selector) {
  return page.locator(selector).first().innerText();
}

export function pageDocument() {
  return readFileSync(process.env.VX_PAGE_DOCUMENT);
}

// The service site address the page was built with.
export function serviceSite() {
  const m = /const SERVICE_SITE = ("[^"]*");/.exec(pageDocument().toString('utf8'));
  return JSON.parse(m[1]);
}

export function record(fields = {}) {
  return {
    version: '1.9.12', machine_id: 'pc-0001', state: 'off', ssid: 'quest', pass: '40962751',
    gateway: '192.168.137.1', hotspot_on: false, ics_bound: false, step: 'off', clients: 0,
    engine: {state: 'stopped', node: '', up: 0, down: 0, left_mb: 500, used_mb: 100},
    configured_mode: 'auto', fallback: {offered: false},
    gateway_setup: {setup_ready: false, device_count: 0, l2_observed: false, l3_verified: false},
    ...fields,
  };
}

export function engine(fields) {
  return {state: 'running', node: 'n1', up: 0, down: 0, left_mb: 500, used_mb: 100, ...fields};
}

// A table of the page's script, as the page holds it: the text from
// "const NAME = " to the first line that closes it, evaluated alone.
export function pageTable(name, doc = pageDocument().toString('utf8')) {
  const lines = doc.split('\r\n');
  const start = lines.findIndex((l) => l.startsWith(`  const ${name} = `));
  if (start < 0) throw new Error(`no table ${name} in the page`);
  const end = lines.findIndex((l, i) => i > start && /^  [}\]]/.test(l));
  const text = [lines[start].slice(`  const ${name} = `.length), ...lines.slice(start + 1, end + 1)].join('\n')
    .replace(/;\s*$/, '');
  return vm.runInNewContext(`(${text})`, {table: (entries) => Object.fromEntries(entries)});
}

// The vocabulary program's output: UI event rows, failure codes, records.
let vocabulary = null;
export function controllerVocabulary() {
  if (!vocabulary) vocabulary = JSON.parse(execFileSync(process.env.VX_PAGE_VOCABULARY, {encoding: 'utf8'}));
  return vocabulary;
}
