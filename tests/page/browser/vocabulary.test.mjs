// The page's copies of shared vocabulary agree with the program's own: the
// UI event schema with the funnel catalogue's UI rows, the canonical
// failures with the controller's classification; and the records the
// controller writes bring up the screens they call for.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {controllerVocabulary, eventually, nextPoll, openPage, pageTable, shareBrowserAndFixture, visibleScreens, waitScreen} from './harness.mjs';

const FAILURE_ROWS = pageTable('FAILURE_ROWS');
const CANONICAL = FAILURE_ROWS.map((r) => r[0]);

test('the page checks UI events against the catalogue\'s rows, with its canonical codes for failure codes', () => {
  const sets = pageTable('UI_SETS');
  const events = pageTable('UI_EVENTS');
  const catalogue = controllerVocabulary().ui_events;
  const describe = (rule) => (Array.isArray(rule) ? {min: rule[0], max: rule[1]}
    : rule === 'failure_code' ? 'failure_code' : {texts: [...sets[rule]].sort()});
  const catalogueCodes = new Set(catalogue.retry_clicked.required.failure_code.texts);
  assert.deepEqual(Object.keys(events).sort(), Object.keys(catalogue).sort());
  for (const [name, schema] of Object.entries(events)) {
    for (const kind of ['required', 'optional']) {
      const mine = schema[kind] || {};
      const theirs = catalogue[name][kind];
      assert.deepEqual(Object.keys(mine).sort(), Object.keys(theirs).sort(), `${name} ${kind} keys`);
      for (const [key, rule] of Object.entries(mine)) {
        const want = theirs[key];
        const got = describe(rule);
        if (got === 'failure_code') {
          assert.deepEqual(want.texts, [...catalogueCodes].sort(), `${name}.${key} is the failure code set`);
          continue;
        }
        if (want.texts) want.texts = [...want.texts].sort();
        assert.deepEqual(got, want, `${name}.${key}`);
      }
    }
  }
  assert.equal(CANONICAL.length, 50);
  for (const code of CANONICAL) assert.ok(catalogueCodes.has(code), `${code} is no failure code of the catalogue`);
});

test('each canonical failure is classified as the controller classifies it, and every alias names a canonical code', () => {
  const codes = controllerVocabulary().failure_codes;
  for (const [code, failureClass, retryable, nextAction] of FAILURE_ROWS) {
    assert.ok(codes[code], `${code} unknown to the controller`);
    assert.deepEqual({failure_class: failureClass, retryable, next_action: nextAction}, codes[code], code);
  }
  const canonical = new Set(CANONICAL);
  for (const [raw, target] of Object.entries(pageTable('FAILURE_ALIAS'))) {
    assert.ok(canonical.has(target), `${raw} -> ${target}`);
    assert.ok(!canonical.has(raw), `${raw} is canonical itself`);
  }
  const messages = pageTable('ERR');
  for (const [code, , , , key] of FAILURE_ROWS) {
    assert.equal(messages[key]?.length, 5, `${code}: message ${key}`);
  }
});

let browser;
let fixture;
shareBrowserAndFixture((b, f) => {
  browser = b;
  fixture = f;
});

test('the records the controller writes bring up their screens', async () => {
  const records = controllerVocabulary().records;
  const cases = [
    ['off', 'off'], ['starting_hotspot', 'starting'], ['wait', 'wait'], ['on', 'on'], ['low', 'low'],
    ['on_empty', 'exhausted'], ['exhausted', 'exhausted'], ['error', 'error'], ['fallback', 'fallback'],
    ['offline_recovery', 'error'], ['starting_gateway', 'starting'], ['gateway_observed', 'gateway-connected'],
    ['gateway_ready', 'gateway-setup'], ['gateway_not_found', 'gateway-setup'], ['gateway_preparing', 'gateway-setup'],
  ];
  assert.deepEqual(cases.map((c) => c[0]).sort(), Object.keys(records).sort());
  const {page, context, errors} = await openPage(browser, fixture);
  for (const [name, screen] of cases) {
    await fixture.status(records[name]);
    await nextPoll(page);
    await waitScreen(page, screen);
    await eventually(async () => assert.deepEqual(await visibleScreens(page), [screen], name));
  }
  assert.deepEqual(errors, []);
  await context.close();
});
