// harvoke-mcp as an AI editor meets it: spawned over stdio by the official SDK client.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { ErrorCode, McpError } from '@modelcontextprotocol/sdk/types.js';

const serverProgram = process.env.HARVOKE_MCP_PROGRAM;
const fixtureProgram = process.env.HARVOKE_MCP_FIXTURE;

// The server started by the SDK client as an editor starts it; `stderr()` is what it has
// written there so far.
async function connect(home, projectId, path) {
  const transport = new StdioClientTransport({
    command: serverProgram,
    args: ['serve'],
    env: { HOME: home, PATH: path, HARVOKE_PROJECT_ID: projectId },
    stderr: 'pipe',
  });
  let written = '';
  transport.stderr.on('data', (chunk) => { written += chunk; });
  const client = new Client({ name: 'harvoke-client-test', version: '1.0.0' });
  await client.connect(transport);
  return { client, stderr: () => written };
}

test('the SDK client initializes, lists the tools and calls them', async (t) => {
  const home = mkdtempSync(join(tmpdir(), 'harvoke-mcp-client-'));
  t.after(() => rmSync(home, { recursive: true, force: true }));
  const projectId = execFileSync(fixtureProgram, [], { env: { HOME: home }, encoding: 'utf8' }).trim();

  const { client, stderr } = await connect(home, projectId, process.env.PATH);

  try {
    assert.deepEqual(client.getServerVersion(), { name: 'harvoke-mcp', version: '0.1.15' });
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });
    assert.match(client.getInstructions(), /^Harvoke MCP server \u2014 manage local Docker dev environments\./);

    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((tool) => tool.name), ['exec', 'list_projects', 'logs', 'sql', 'start', 'status', 'stop']);
    assert.deepEqual(tools.find((tool) => tool.name === 'sql').inputSchema.required, ['sql']);
    assert.equal(tools.find((tool) => tool.name === 'logs').inputSchema.required, undefined);

    const listed = await client.callTool({ name: 'list_projects', arguments: {} });
    assert.equal(listed.isError, false);
    assert.equal(listed.content.length, 1);
    assert.deepEqual(JSON.parse(listed.content[0].text), [
      { id: projectId, name: 'Shop', path: '/code/shop', stack: 'laravel', status: 'stopped', url: null },
    ]);

    // status reads the live state from docker; where no engine answers it is a JSON-RPC error.
    // Either way the answer must be a proper one.
    try {
      const status = await client.callTool({ name: 'status', arguments: {} });
      assert.equal(JSON.parse(status.content[0].text).project_id, projectId);
    } catch (error) {
      assert.ok(error instanceof McpError, String(error));
      assert.equal(error.code, -32603);
      assert.equal(error.data, undefined);
    }

    await assert.rejects(client.callTool({ name: 'logs', arguments: { tail: -1 } }), (error) => {
      assert.equal(error.code, -32602);
      assert.match(error.message, /failed to deserialize parameters: invalid value: integer `-1`, expected u32/);
      return true;
    });
    await assert.rejects(client.callTool({ name: 'restart', arguments: {} }), (error) => error.code === -32602);
    await client.ping();
  } finally {
    await client.close();
  }
  assert.equal(stderr(), '');
});

// The SDK gives up on a request after its time-out (60 s unless told) and cancels it; a first
// start takes longer. A stand-in docker makes the start's second step outlast a short time-out.
test('a start the SDK gives up on runs to its end and stores its outcome', async (t) => {
  const home = mkdtempSync(join(tmpdir(), 'harvoke-mcp-client-'));
  t.after(() => rmSync(home, { recursive: true, force: true }));
  const folder = join(home, 'shop');
  const bin = join(home, 'bin');
  mkdirSync(folder);
  mkdirSync(bin);
  writeFileSync(join(bin, 'docker'), [
    '#!/bin/sh',
    'case "$1" in',
    '  run) sleep 2 ;;',
    "  ps) echo 'harvoke-shop-app|node|Up 1 second|127.0.0.1:49153->5173/tcp' ;;",
    '  inspect) echo true ;;',
    '  port) echo 127.0.0.1:49153 ;;',
    'esac',
    '',
  ].join('\n'), { mode: 0o755 });
  const projectId = execFileSync(fixtureProgram, [folder], { env: { HOME: home }, encoding: 'utf8' }).trim();

  const { client, stderr } = await connect(home, projectId, `${bin}:${process.env.PATH}`);

  try {
    await assert.rejects(client.callTool({ name: 'start', arguments: {} }, undefined, { timeout: 500 }),
      (error) => error.code === ErrorCode.RequestTimeout);
    const storedStatus = async () => {
      const listed = await client.callTool({ name: 'list_projects', arguments: {} });
      return JSON.parse(listed.content[0].text)[0].status;
    };
    assert.equal(await storedStatus(), 'starting');
    const deadline = Date.now() + 20000;
    while (await storedStatus() === 'starting' && Date.now() < deadline) {
      await new Promise((resolve) => { setTimeout(resolve, 50); });
    }
    assert.equal(await storedStatus(), 'running');
  } finally {
    await client.close();
  }
  assert.equal(stderr(), '');
});

test('every command line serves alike and the exit status follows the handshake', () => {
  const home = mkdtempSync(join(tmpdir(), 'harvoke-mcp-client-'));
  try {
    const env = { HOME: home, PATH: process.env.PATH };
    const initialize = JSON.stringify({
      jsonrpc: '2.0', id: 1, method: 'initialize',
      params: { protocolVersion: '2024-11-05', capabilities: {}, clientInfo: { name: 'pipe', version: '1' } },
    });
    const ping = JSON.stringify({ jsonrpc: '2.0', id: 2, method: 'ping' });
    for (const args of [[], ['serve'], ['anything', '--else']]) {
      const run = spawnSync(serverProgram, args, { env, input: `${initialize}\n${ping}\n`, encoding: 'utf8' });
      assert.equal(run.status, 0, String(args));
      assert.equal(run.stderr, '');
      const answers = run.stdout.trimEnd().split('\n').map((line) => JSON.parse(line));
      assert.deepEqual(answers.map((answer) => answer.id), [1, 2]);
      assert.equal(answers[0].result.protocolVersion, '2024-11-05');
    }
    for (const input of ['', `${ping}\n`]) {
      const run = spawnSync(serverProgram, ['serve'], { env, input, encoding: 'utf8' });
      assert.equal(run.status, 1);
      assert.equal(run.stdout, '');
      assert.match(run.stderr, /^Error: /);
    }
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});
