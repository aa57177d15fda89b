// What the program's page tests share: processes whose output is kept, free
// loopback ports, and a simulated PC beside the development service whose
// configuration reaches a shadowsocks peer at a public address.
import {spawn} from 'node:child_process';
import {randomBytes} from 'node:crypto';
import {mkdtempSync, rmSync, writeFileSync} from 'node:fs';
import {createServer} from 'node:net';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {createInterface} from 'node:readline';

import {until} from '../browser/harness.mjs';

// The program under the sanitizers builds its controller and recovers the
// PC before it serves.
export const PATIENCE = 90000;

// A process whose output lines are kept, with its end awaited.
export function start(program, args, env) {
  const proc = spawn(program, args, {env: {...process.env, ...env}, stdio: ['ignore', 'pipe', 'pipe']});
  const out = [];
  const err = [];
  createInterface({input: proc.stdout}).on('line', (l) => out.push(l));
  createInterface({input: proc.stderr}).on('line', (l) => err.push(l));
  const ended = new Promise((resolve) => proc.on('exit', (code, signal) => resolve(signal ?? code)));
  return {proc, out, err, ended};
}

export async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const {port} = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// A fresh PC in its own folder, ready once the service says so (pcReady). `pc` adds
// to the service's settings (the PC's browser command or WebView2 runtime).
// The node the configuration names stands at a public address the PC's
// outside table answers on the peer's loopback port.
export async function preparePc(prefix, pc) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  const env = {VX_SIM_MACHINE: join(dir, 'machine')};
  const password = randomBytes(16).toString('hex');
  const ssPort = await freePort();
  writeFileSync(join(dir, 'shadowsocks.json'), JSON.stringify({
    server: '127.0.0.1', server_port: ssPort, password, method: 'aes-256-gcm', mode: 'tcp_and_udp'}));
  const peer = start('ss-server', ['-c', join(dir, 'shadowsocks.json')], {});
  writeFileSync(join(dir, 'service.json'), JSON.stringify({
    prepare_pc: true,
    ...pc,
    pc_outside: ['tcp', 'udp'].map((protocol) => ({address: '192.0.2.41', port: 8388, protocol, answered_by_port: ssPort})),
    connectivity_target: {names: ['www.gstatic.com']},
    config_document: {
      inbounds: [{type: 'tun', tag: 'tun-in', address: ['172.19.0.1/30'], auto_route: true}],
      outbounds: [
        {type: 'selector', tag: 'proxy', outbounds: ['shadowsocks']},
        {type: 'shadowsocks', tag: 'shadowsocks', server: '192.0.2.41', server_port: 8388, method: 'aes-256-gcm', password},
        {type: 'direct', tag: 'direct'},
      ],
      route: {final: 'proxy'},
      experimental: {clash_api: {external_controller: `127.0.0.1:${await freePort()}`}},
    },
  }));
  const service = start(process.env.VX_DEVSERVICE, [join(dir, 'service.json')], env);
  return {dir, env, service, peer};
}

export async function pcReady({service}) {
  await until(() => service.out.includes('simulated PC ready'), 'the development service', PATIENCE);
}

// Ends what a test started on the PC, the engine first, and removes its folder.
export async function endPc({dir, service, peer}, engine) {
  if (engine && engine.proc.exitCode === null) {
    engine.proc.kill('SIGKILL');
    await engine.ended;
  }
  for (const p of [service, peer]) {
    p.proc.kill('SIGTERM');
    await p.ended;
  }
  rmSync(dir, {recursive: true, force: true});
}
