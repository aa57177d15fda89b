// The failure screen: the canonical failure of a raw code and step, its
// message, and the action button's role (retry, reset, recharge, help,
// support) with the reports that precede each.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {eventually, nextPoll, openPage, pageDocument, pageTable, record, serviceSite, shareBrowserAndFixture, until, waitScreen} from './harness.mjs';

let browser;
let fixture;
shareBrowserAndFixture((b, f) => {
  browser = b;
  fixture = f;
});

const failed = (fields) => record({state: 'error', active_mode: 'hotspot', ...fields});

async function showFailure(page, rec) {
  await fixture.status(rec);
  await nextPoll(page);
  await waitScreen(page, 'error');
}

async function failureScreen(page) {
  return page.evaluate(() => ({
    title: document.getElementById('err-title').textContent,
    diagnosis: document.getElementById('err-diag').innerHTML,
    steps: Array.from(document.querySelectorAll('#err-steps li'), (li) => li.textContent),
    button: document.getElementById('err-action').textContent,
    code: document.getElementById('err-code').textContent,
  }));
}

test('a raw code and step present as their canonical failure', async () => {
  const cases = [
    {error_code: 'tun_conflict', step: 'foreign_tun_preflight', code: 'local_policy_blocked', title: '本机策略阻止了加速网络', button: '重新检测'},
    {error_code: 'capability_disabled', step: 'modern_hotspot_start', code: 'hotspot_driver_unsupported', title: '无线网卡驱动不支持热点', button: '查看驱动更新方法'},
    {error_code: '', step: 'ics_bind', code: 'ics_bind_failed', title: '网络共享没绑上', button: '重新检测'},
    {step: 'gateway_preflight', code: 'unknown', title: '操作没有完成', button: '重新检测'},
    {error_code: 'legacy_preheal_udp_67', step: 'preheal_residue', code: 'unknown', title: '操作没有完成', button: '重新检测'},
    // A step alias rescues a code outside the page's vocabulary.
    {error_code: 'legacy_preheal_udp_67', step: 'dhcp_preflight', code: 'dhcp_preflight_failed', title: '热点地址服务没有启动', button: '重新检测'},
    {error_code: 'quota_exhausted', code: 'quota_exhausted', title: '可用流量已经用完', button: '去充值'},
    {error_code: 'gateway_cleanup_failed', code: 'gateway_cleanup_failed', title: '网络状态恢复未完成', button: '联系支持'},
    {error_code: 'offline_recovery_reset_failed', code: 'offline_recovery', title: '需要清除上次网络状态', button: '清除上次状态并重试'},
    {error_code: 'offline_recovery', code: 'offline_recovery', title: '需要清除上次网络状态', button: '清除上次状态并重试'},
    {error_code: 'wlan_service_stopped', code: 'wlan_service_stopped', title: 'Windows 无线服务没有运行', button: 'WLAN 服务已启动，重新检测'},
    {error_code: 'band_unsupported', code: 'band_unsupported', title: '当前无线频段不受支持', button: '查看 2.4 GHz 设置方法'},
    {error_code: 'modern_wifi_adapter_problem', code: 'modern_wifi_adapter_problem', title: '无线网卡需要检查', button: '查看设备管理器处理方法'},
    {error_code: 'constructor', step: '__proto__', code: 'unknown', title: '操作没有完成', button: '重新检测'},
  ];
  const {page, context, errors} = await openPage(browser, fixture);
  for (const c of cases) {
    await showFailure(page, failed({error_code: c.error_code, step: c.step || 'dataplane'}));
    await eventually(async () => {
      const got = await failureScreen(page);
      assert.equal(got.code, c.code, JSON.stringify(c));
      assert.equal(got.title, c.title, c.code);
      assert.equal(got.button, c.button, c.code);
    });
    await fixture.status(record());
    await nextPoll(page);
    await waitScreen(page, 'off');
  }
  const got = await failureScreen(page);
  assert.equal(got.diagnosis, '助手暂时没有拿到可安全展示的具体原因：');
  await showFailure(page, failed({error_code: 'ics_bind_failed', step: 'ics_bind'}));
  await eventually(async () => {
    const s = await failureScreen(page);
    assert.equal(s.diagnosis, '多半是<b>系统自带的「移动热点」占用了</b>，照下面三步：');
    assert.deepEqual(s.steps, ['打开 设置 → 网络和 Internet → 移动热点，把它关掉', '确认没有其他共享网络的软件在运行', '点下面的按钮，再试一次']);
  });
  assert.equal(await page.locator('[data-screen="error"] .ref').innerText(), '错误参考码：ics_bind_failed');
  assert.deepEqual(errors, []);
  await context.close();
});

test('a link action reports, then opens its address', async () => {
  const site = serviceSite();
  const cases = [
    {error_code: 'capability_disabled', code: 'hotspot_driver_unsupported', action: 'update_driver', url: site, events: ['recommended_action_clicked']},
    {error_code: 'gateway_cleanup_failed', code: 'gateway_cleanup_failed', action: 'contact_support', url: site,
      events: ['recommended_action_clicked', 'support_clicked'], support: {screen: 'error', failure_code: 'gateway_cleanup_failed'}},
    {error_code: 'quota_exhausted', code: 'quota_exhausted', action: 'recharge', url: `${site}/traffic/index?mchid=pc-0001`,
      events: ['recommended_action_clicked', 'recharge_clicked'], recharge: {context: 'recovery_failed', left_bucket: '400mb_1gb'}},
  ];
  for (const c of cases) {
    await fixture.status(record());
    fixture.log.length = 0;
    const {page, context} = await openPage(browser, fixture);
    await showFailure(page, failed({error_code: c.error_code, step: 'dataplane'}));
    await page.click('#err-action');
    await until(() => fixture.calls('open').length === 1, `${c.code}: the link`);
    assert.deepEqual(fixture.calls('open')[0].args, {url: c.url}, c.code);
    await until(() => c.events.every((e) => fixture.events(e).length === 1), `${c.code}: ${c.events}`);
    const order = fixture.sequence().filter((s) => s === 'open' || c.events.includes(s.replace('event:', '')));
    assert.equal(order.indexOf('open') > order.indexOf('event:recommended_action_clicked'), true, `${c.code}: ${order}`);
    if (c.support) assert.equal(order.indexOf('open') > order.indexOf('event:support_clicked'), true);
    assert.deepEqual(fixture.events('recommended_action_clicked')[0].attributes, {action: c.action, failure_code: c.code});
    if (c.support) assert.deepEqual(fixture.events('support_clicked')[0].attributes, c.support);
    if (c.recharge) assert.deepEqual(fixture.events('recharge_clicked')[0].attributes, c.recharge);
    assert.equal(fixture.calls('up').length, 0);
    await context.close();
  }
  // The support link under the button names the current screen.
  fixture.log.length = 0;
  const {page, context} = await openPage(browser, fixture);
  await showFailure(page, failed({error_code: 'tun_start_failed', step: 'tun_up'}));
  await page.click('#err-support');
  await until(() => fixture.calls('open').length === 1, 'the support link');
  assert.deepEqual(fixture.calls('open')[0].args, {url: site});
  assert.deepEqual(fixture.events('support_clicked')[0].attributes, {screen: 'error', failure_code: 'tun_start_failed'});
  assert.equal(fixture.events('recommended_action_clicked').length, 0);
  await context.close();
});

test('a retry reports the action and the raised count before /up, and the same failure is presented again', async () => {
  await fixture.status(record());
  fixture.log.length = 0;
  const {page, context} = await openPage(browser, fixture);
  await showFailure(page, failed({error_code: 'hotspot_start_failed', step: 'hotspot_start', configured_mode: 'hotspot'}));
  await until(() => fixture.events('failure_presented').length === 1, 'failure_presented');
  await fixture.result('up', {error: 'again', status: failed({error_code: 'hotspot_start_failed', step: 'hotspot_start', configured_mode: 'hotspot'})});
  await page.click('#err-action');
  await until(() => fixture.calls('up').length === 1, 'the retry');
  assert.deepEqual(fixture.calls('up')[0].args, {mode: 'hotspot'});
  const order = fixture.sequence().filter((s) => ['event:recommended_action_clicked', 'event:retry_clicked', 'up'].includes(s));
  assert.deepEqual(order, ['event:recommended_action_clicked', 'event:retry_clicked', 'up']);
  assert.deepEqual(fixture.events('retry_clicked')[0].attributes, {failure_code: 'hotspot_start_failed', retry_index: 1});
  await waitScreen(page, 'error');
  await page.clock.runFor(100);
  await until(() => fixture.events('failure_presented').length === 2, 'failure_presented after the retry');
  await fixture.result('up');
  // A failure that may not be retried starts nothing.
  await showFailure(page, failed({error_code: 'no_wifi_hardware', step: 'dataplane'}));
  await eventually(async () => assert.equal(await page.locator('#err-action').innerText(), '联系支持'));
  await context.close();
});

test('the recovery reset: a good one starts a connect in the previous mode, a failed one shows the failure again', async () => {
  const recovery = failed({error_code: 'offline_recovery', step: 'offline_recovery', configured_mode: 'gateway'});
  const cases = [
    {name: 'reset succeeds', result: {status: record()}, up: {mode: 'gateway'}},
    {name: 'reset fails', result: {error: 'still there', status: recovery}, up: null},
    {name: 'no answer', route: true, up: null},
  ];
  for (const c of cases) {
    fixture.log.length = 0;
    const {page, context} = await openPage(browser, fixture);
    await showFailure(page, recovery);
    await fixture.result('reset', c.result || {});
    await fixture.result('up', {status: record({state: 'starting', step: 'gateway_preflight', active_mode: 'gateway'})});
    if (c.route) await page.route('**/recovery/reset', (route) => route.abort('connectionreset'));
    await page.click('#err-action');
    if (c.up) {
      await until(() => fixture.calls('up').length === 1, `${c.name}: the connect`);
      assert.deepEqual(fixture.calls('up')[0].args, c.up);
      assert.deepEqual(fixture.sequence().filter((s) => ['event:recommended_action_clicked', 'reset', 'event:connect_clicked', 'up'].includes(s)),
        ['event:recommended_action_clicked', 'reset', 'event:connect_clicked', 'up'], c.name);
      assert.deepEqual(fixture.events('recommended_action_clicked')[0].attributes, {action: 'reset_state', failure_code: 'offline_recovery'});
    } else {
      if (!c.route) await until(() => fixture.calls('reset').length === 1, `${c.name}: the reset`);
      else await page.clock.runFor(100);
      await waitScreen(page, 'error');
      await eventually(async () => {
        assert.equal(await page.locator('#err-title').innerText(), '需要清除上次网络状态', c.name);
        assert.equal(await page.locator('#err-action').innerText(), '清除上次状态并重试', c.name);
      });
      assert.equal(fixture.calls('up').length, 0, c.name);
    }
    await fixture.result('reset');
    await fixture.result('up');
    await context.close();
  }
});

test('a page whose message table lacks a row a key points to stops at load', async () => {
  const doc = pageDocument().toString('utf8');
  const keys = [...new Set(pageTable('FAILURE_ROWS').map((r) => r[4]))];
  for (const key of keys) {
    const broken = doc.split('\r\n').filter((l) => !l.startsWith(`    ${key}: ['`)).join('\r\n');
    assert.notEqual(broken.length, doc.length, key);
    const context = await browser.newContext({viewport: {width: 380, height: 640}});
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    const statusCalls = [];
    page.on('request', (r) => { if (new URL(r.url()).pathname !== '/') statusCalls.push(r.url()); });
    await page.route(`${fixture.origin}/`, (route) => route.fulfill({status: 200, contentType: 'text/html; charset=utf-8', body: broken}));
    await page.goto(`${fixture.origin}/#token=${fixture.token}`);
    await until(() => errors.length > 0, `${key}: the contract error`);
    assert.deepEqual(errors, ['incomplete failure presentation contract'], key);
    await new Promise((resolve) => setTimeout(resolve, 1600));
    assert.deepEqual(statusCalls, [], key);
    await context.close();
  }
});
