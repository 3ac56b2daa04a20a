// The official MCP TypeScript client talks to sonvel-mcp over stdio:
// handshake, tool list, every tool, ping, and a failing call.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const program = process.env.SONVEL_MCP_PROGRAM;
const fixtureSql = process.env.SONVEL_MCP_FIXTURE;
const scratch = mkdtempSync(path.join(tmpdir(), 'sonvel-mcp-sdk-'));
const database = path.join(scratch, 'sonvel.db');

async function connect(env) {
  const transport = new StdioClientTransport({ command: program, args: [], env, stderr: 'pipe' });
  const client = new Client({ name: 'sonvel-sdk-test', version: '1.0.0' });
  let stderr = '';
  transport.stderr?.on('data', (chunk) => { stderr += chunk; });
  await client.connect(transport);
  return { client, stderr: () => stderr };
}

const text = (result) => {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
};

let session;
before(async () => {
  execFileSync('sqlite3', [database], { input: readFileSync(fixtureSql) });
  session = await connect({ SONVEL_DB: database });
});
after(async () => {
  await session?.client.close();
  rmSync(scratch, { recursive: true, force: true });
});

test('handshake reports the server and its tools capability', () => {
  assert.deepEqual(session.client.getServerVersion(), { name: 'sonvel', version: '0.1.0' });
  assert.deepEqual(session.client.getServerCapabilities(), { tools: {} });
});

test('lists the four tools in order with their input schemas', async () => {
  const { tools } = await session.client.listTools();
  assert.deepEqual(tools.map((t) => t.name),
    ['search_meetings', 'list_meetings', 'get_meeting', 'list_projects']);
  assert.deepEqual(tools[0].inputSchema,
    { type: 'object', properties: { query: { type: 'string' } }, required: ['query'] });
  assert.deepEqual(tools[3].inputSchema, { type: 'object', properties: {} });
});

test('calls every tool', async () => {
  const { client } = session;
  const found = await client.callTool({ name: 'search_meetings', arguments: { query: 'sync' } });
  assert.equal(text(found), '- Weekly sync (id=mtg-1, epoch_ms=1700000300000, has_summary=true)');
  assert.equal(found.isError, undefined);

  const listed = text(await client.callTool({ name: 'list_meetings', arguments: {} }));
  assert.equal(listed.split('\n').length, 5);
  assert.ok(listed.startsWith('- Weekly sync (id=mtg-1, epoch_ms=1700000300000)\n'));

  const meeting = text(await client.callTool({ name: 'get_meeting', arguments: { id: 'mtg-2' } }));
  assert.equal(meeting, '# Budget review\n(epoch_ms=1700000200000)\n\n## Summary\n(none)\n\n' +
    '## Notes\n(none)\n\n## Transcript\n[0:00] Dee: hello\n');

  const projects = text(await client.callTool({ name: 'list_projects', arguments: {} }));
  assert.equal(projects, '- Alpha (id=p-alpha)\n- Zeta (id=p-zeta)\n- beta (id=p-beta)');
});

test('a failing call is flagged as an error', async () => {
  const missing = await session.client.callTool({ name: 'get_meeting', arguments: { id: 'nope' } });
  assert.equal(missing.isError, true);
  assert.match(text(missing), /^error: /);
});

test('ping answers', async () => {
  assert.deepEqual(await session.client.ping(), {});
  assert.equal(session.stderr(), '');
});

test('a missing database answers the could-not-open text', async () => {
  const absent = path.join(scratch, 'absent', 'sonvel.db');
  const other = await connect({ SONVEL_DB: absent });
  try {
    const result = await other.client.callTool({ name: 'list_meetings', arguments: {} });
    assert.equal(result.isError, true);
    assert.equal(text(result), 'error: could not open Sonvel database ' +
      '(is the app installed and has it recorded a meeting?)');
  } finally {
    await other.client.close();
  }
});
