// Gateway mode: the setup screen's values for either device, its steps,
// address change and detection, and the connected screen.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {eventually, nextPoll, openPage, record, shareBrowserAndFixture, until, waitScreen} from './harness.mjs';

let browser;
let fixture;
shareBrowserAndFixture((b, f) => {
  browser = b;
  fixture = f;
});

const setup = (fields) => ({
  setup_ready: true, ip_address: '192.168.31.207', prefix_length: 24, subnet_mask: '255.255.255.0',
  default_gateway: '192.168.31.15', dns: '8.8.8.8', candidate_index: 1, candidate_count: 8,
  device_count: 0, l2_observed: false, l3_verified: false, detection_state: 'ready', ...fields,
});
const gateway = (fields, rec = {}) => record({state: 'on', step: 'gateway_ready_for_setup', active_mode: 'gateway',
  configured_mode: 'gateway', gateway_setup: setup(fields), ...rec});

async function fresh(rec, screen) {
  await fixture.status(rec);
  for (const fn of ['detect', 'change_ip']) await fixture.result(fn);
  fixture.log.length = 0;
  const opened = await openPage(browser, fixture);
  await waitScreen(opened.page, screen);
  return opened;
}

const rows = (page) => page.evaluate(() => Object.fromEntries(['gw-l-mask', 'gw-v-ip', 'gw-v-mask', 'gw-h-mask', 'gw-l-gw', 'gw-v-gw', 'gw-h-gw', 'gw-v-dns',
  'gw-detect-line', 'gw-change', 'gw-step-title', 'gw-step-text'].map((id) => [id, document.getElementById(id).textContent])));

test('the setup screen names the values for a phone or a headset, and its tabs report', async () => {
  const {page, context} = await fresh(gateway({}), 'gateway-setup');
  await until(() => fixture.events('gateway_setup_shown').length === 1, 'gateway_setup_shown');
  assert.deepEqual(fixture.events('gateway_setup_shown')[0].attributes, {source: 'start'});
  const phone = await rows(page);
  assert.deepEqual(phone, {
    'gw-l-mask': '子网掩码', 'gw-v-ip': '192.168.31.207', 'gw-v-mask': '255.255.255.0', 'gw-h-mask': '头显填：前缀长度 24',
    'gw-l-gw': '路由器', 'gw-v-gw': '192.168.31.15', 'gw-h-gw': '头显填：网关', 'gw-v-dns': '8.8.8.8',
    'gw-detect-line': '设置完成后，再检测设备', 'gw-change': '换一个 IP',
    'gw-step-title': '第 1 步：连接电脑当前使用的 Wi‑Fi',
    'gw-step-text': '在头显或手机的 Wi‑Fi 列表中，选择与这台电脑相同的路由器网络；连接成功后再查看第 2 步。',
  });
  await page.click('[data-step="3"]');
  await page.click('[data-device="headset"]');
  const headset = await rows(page);
  assert.equal(headset['gw-l-mask'], '前缀长度');
  assert.equal(headset['gw-v-mask'], '24');
  assert.equal(headset['gw-h-mask'], '手机填：子网掩码 255.255.255.0');
  assert.equal(headset['gw-l-gw'], '网关');
  assert.equal(headset['gw-h-gw'], '手机填：路由器');
  assert.equal(headset['gw-step-title'], '第 3 步：填写参数并保存');
  assert.match(headset['gw-step-text'], /^按下方四项逐一填写，头显里前缀长度填“前缀长度”/);
  await until(() => fixture.events('gateway_setup_action').length === 1, 'the tab report');
  assert.deepEqual(fixture.events('gateway_setup_action').map((e) => e.attributes), [{action: 'view_step', step: 3}]);
  // Absent values, a prefix that is no whole number, the last candidate.
  await fixture.status(gateway({ip_address: undefined, subnet_mask: undefined, prefix_length: 24.5, candidate_index: 8, candidate_count: 8}));
  await nextPoll(page);
  await eventually(async () => {
    const r = await rows(page);
    assert.equal(r['gw-v-ip'], '—');
    assert.equal(r['gw-v-mask'], '—');
    assert.equal(r['gw-h-mask'], '手机填：子网掩码 —');
    assert.equal(r['gw-change'], '没有更多候选 IP');
  });
  assert.equal(await page.locator('#gw-change').isDisabled(), true);
  // Values are text, also beside fixed texts.
  await fixture.status(gateway({default_gateway: '<b>10.0.0.1</b>', prefix_length: 16, subnet_mask: '<i>m</i>'}));
  await nextPoll(page);
  await page.click('[data-device="phone"]');
  await eventually(async () => assert.equal((await rows(page))['gw-v-gw'], '<b>10.0.0.1</b>'));
  assert.equal((await rows(page))['gw-v-mask'], '<i>m</i>');
  assert.equal(await page.evaluate(() => document.querySelectorAll('[data-screen="gateway-setup"] i, [data-screen="gateway-setup"] dd b').length), 0);
  await context.close();
});

test('a detection that finds devices shows the connected screen and reports each new observation once', async () => {
  const {page, context} = await fresh(gateway({}), 'gateway-setup');
  await fixture.hold('detect');
  await fixture.result('detect', {status: gateway({device_count: 2, l2_observed: true, detection_state: 'observed'})});
  await page.click('#gw-detect');
  await until(() => fixture.calls('detect').length === 1, 'the detection');
  await eventually(async () => {
    assert.equal(await page.locator('#gw-detect').innerText(), '正在检测设备…');
    assert.equal((await rows(page))['gw-detect-line'], '正在检测设备，请保持设备连接当前 Wi‑Fi…');
  });
  await until(() => fixture.events('gateway_setup_action').length > 0, 'the detect report');
  assert.deepEqual(fixture.events('gateway_setup_action').at(-1).attributes, {action: 'detect', step: 1});
  await fixture.release('detect');
  await waitScreen(page, 'gateway-connected');
  assert.equal(await page.locator('#gwc-count').innerText(), '2');
  assert.equal(await page.locator('#gwc-evidence').innerText(), '已出现 · L2');
  await until(() => fixture.events('gateway_device_observed').length === 1, 'the observation');
  assert.deepEqual(fixture.events('gateway_device_observed')[0].attributes, {device_count: 2, evidence: 'l2'});
  await nextPoll(page);
  await nextPoll(page);
  assert.equal(fixture.events('gateway_device_observed').length, 1);
  await fixture.status(gateway({device_count: 2, l2_observed: true, l3_verified: true, detection_state: 'observed'}));
  await nextPoll(page);
  await until(() => fixture.events('gateway_device_observed').length === 2, 'the l3 observation');
  assert.deepEqual(fixture.events('gateway_device_observed')[1].attributes, {device_count: 2, evidence: 'l3'});
  assert.equal(await page.locator('#gwc-evidence').innerText(), '已验证设备流量 · L3');
  // Adding a device shows the setup screen until the next detection.
  await page.click('[data-act="gw-add"]');
  await waitScreen(page, 'gateway-setup');
  await until(() => fixture.events('gateway_setup_shown').some((e) => e.attributes.source === 'add_device'), 'gateway_setup_shown');
  await until(() => fixture.events('gateway_setup_action').some((e) => e.attributes.action === 'add_device'), 'the add report');
  assert.deepEqual(fixture.events('gateway_setup_action').at(-1).attributes, {action: 'add_device', step: 1});
  await nextPoll(page);
  await waitScreen(page, 'gateway-setup');
  await fixture.result('detect', {status: gateway({device_count: 3, l2_observed: true, detection_state: 'observed'})});
  await page.click('#gw-detect');
  await waitScreen(page, 'gateway-connected');
  await context.close();
});

test('a failed detection or address change shows what its answer says', async () => {
  const cases = [
    {name: 'not found', fn: 'detect', button: '#gw-detect', result: {error: 'none', status: gateway({detection_state: 'not_found'})}, line: '暂未检测到设备，请核对四项参数后再试', warn: true},
    {name: 'no answer', fn: 'detect', button: '#gw-detect', route: '**/gateway/detect', line: '检测没有完成，请稍后再试', warn: true},
    {name: 'next address', fn: 'change_ip', button: '#gw-change', result: {status: gateway({ip_address: '192.168.31.208', candidate_index: 2})}, ip: '192.168.31.208', line: '设置完成后，再检测设备'},
  ];
  for (const c of cases) {
    const {page, context} = await fresh(gateway({}), 'gateway-setup');
    if (c.result) await fixture.result(c.fn, c.result);
    if (c.route) await page.route(c.route, (route) => route.abort('connectionreset'));
    // The poll that follows never answers, so the action's own answer shows.
    await page.route('**/status', () => {});
    await page.click(c.button);
    if (!c.route) await until(() => fixture.log.some((l) => l.returned === c.fn), `${c.name}: the call`);
    await eventually(async () => {
      const r = await rows(page);
      assert.equal(r['gw-detect-line'], c.line, c.name);
      if (c.ip) assert.equal(r['gw-v-ip'], c.ip, c.name);
      assert.equal(r['gw-change'], '换一个 IP', c.name);
      assert.equal(await page.locator('#gw-detect').innerText(), '我已设置，检测设备', c.name);
    });
    assert.equal(await page.locator('#gw-detect-line').evaluate((el) => el.classList.contains('warn')), Boolean(c.warn), c.name);
    await waitScreen(page, 'gateway-setup');
    const action = c.fn === 'detect' ? 'detect' : 'change_ip';
    await until(() => fixture.events('gateway_setup_action').length > 0, `${c.name}: the report`);
    assert.deepEqual(fixture.events('gateway_setup_action').at(-1).attributes, {action, step: 1}, c.name);
    await context.close();
  }
});

test('a first status that already counts a device shows the connected screen directly', async () => {
  const {page, context} = await fresh(gateway({device_count: 1, l2_observed: true, detection_state: 'observed'}), 'gateway-connected');
  assert.equal(await page.locator('#gwc-count').innerText(), '1');
  assert.equal(fixture.events('gateway_setup_shown').length, 0);
  await context.close();
});
