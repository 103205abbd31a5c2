// The cloud operations the app makes, through the official Supabase client, against the emulator
// named by QUILLORY_SUPABASE_URL and QUILLORY_SUPABASE_KEY (see ../run).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { createClient } from '@supabase/supabase-js';
import ws from 'ws';

const url = process.env.QUILLORY_SUPABASE_URL;
const key = process.env.QUILLORY_SUPABASE_KEY;
const redirectTo = 'http://localhost:8765/auth/callback';

function memoryStorage() {
  const items = new Map();
  return {
    getItem: (name) => items.get(name) ?? null,
    setItem: (name, value) => void items.set(name, value),
    removeItem: (name) => void items.delete(name),
  };
}

function newClient() {
  return createClient(url, key, {
    // Node 20 has no WebSocket of its own; realtime is never used here but is built with the client.
    realtime: { transport: ws },
    auth: { flowType: 'pkce', storage: memoryStorage(), autoRefreshToken: false, detectSessionInUrl: false },
  });
}

async function signedUpClient() {
  const client = newClient();
  const email = `user-${randomUUID()}@example.test`;
  const { data, error } = await client.auth.signUp({ email, password: 'correct horse', options: { emailRedirectTo: redirectTo } });
  assert.equal(error, null);
  return { client, email, user: data.user };
}

// Follows the browser legs of a sign-in (authorize, the test provider, the callback) until the
// redirect leaves the emulator, and returns that address.
async function browserSignIn(address) {
  for (let hop = 0; hop < 5; hop++) {
    const response = await fetch(address, { redirect: 'manual' });
    assert.equal(response.status, 302, `hop ${hop} of ${address}`);
    address = response.headers.get('location');
    if (!address.startsWith(url)) return new URL(address);
  }
  throw new Error('sign-in did not leave the emulator');
}

test('sign-up gives a session and a user; a second sign-up with the address is refused', async () => {
  const { client, email, user } = await signedUpClient();
  assert.equal(user.email, email);
  assert.match(user.id, /^[0-9a-f-]{36}$/);
  assert.equal(user.app_metadata.provider, 'email');
  const { data: { session } } = await client.auth.getSession();
  assert.equal(session.token_type, 'bearer');
  assert.ok(session.expires_at > Date.now() / 1000);

  const again = await newClient().auth.signUp({ email, password: 'correct horse' });
  assert.equal(again.error.message, 'User already registered');
  assert.equal(again.error.code, 'user_already_exists');
  assert.equal(again.error.status, 422);
});

test('password sign-in: wrong password gives the service wording, right one a session', async () => {
  const { email } = await signedUpClient();
  const client = newClient();
  const wrong = await client.auth.signInWithPassword({ email, password: 'wrong password' });
  assert.equal(wrong.error.message, 'Invalid login credentials');
  assert.equal(wrong.error.code, 'invalid_credentials');
  const right = await client.auth.signInWithPassword({ email, password: 'correct horse' });
  assert.equal(right.error, null);
  assert.equal(right.data.user.email, email);
  const { data: { user } } = await client.auth.getUser();
  assert.equal(user.email, email);
});

test('refresh rotates the refresh token; the spent one is refused', async () => {
  const { client } = await signedUpClient();
  const first = (await client.auth.getSession()).data.session;
  const refreshed = await client.auth.refreshSession();
  assert.equal(refreshed.error, null);
  assert.notEqual(refreshed.data.session.refresh_token, first.refresh_token);
  assert.equal(refreshed.data.user.id, first.user.id);

  const replay = await newClient().auth.refreshSession({ refresh_token: first.refresh_token });
  assert.equal(replay.error.code, 'refresh_token_already_used');
  assert.equal(replay.error.message, 'Invalid Refresh Token: Already Used');
});

test('browser sign-in with PKCE: the returned code is exchanged for a session', async () => {
  const client = newClient();
  const { data, error } = await client.auth.signInWithOAuth({
    provider: 'google', options: { redirectTo, skipBrowserRedirect: true },
  });
  assert.equal(error, null);
  const start = new URL(data.url);
  assert.equal(start.searchParams.get('code_challenge_method'), 's256');
  const landing = await browserSignIn(data.url);
  assert.equal(`${landing.origin}${landing.pathname}`, redirectTo);
  const code = landing.searchParams.get('code');
  assert.ok(code);

  const exchanged = await client.auth.exchangeCodeForSession(code);
  assert.equal(exchanged.error, null);
  assert.equal(exchanged.data.user.app_metadata.provider, 'google');
  assert.equal(exchanged.data.user.user_metadata.full_name, 'OAuth Test User');

  const replay = await client.auth.exchangeCodeForSession(code);
  assert.ok(replay.error);
});

test('scan runs, flags and corrections: upsert on the conflict keys, read, delete', async () => {
  const { client, user } = await signedUpClient();
  const run = { user_id: user.id, local_id: 7, run_at: '2026-03-01T09:15:02.417', emails_scanned: 3, interviews: 1,
    job_listings: 0, rejections: 1, irrelevant: 1, results_json: { interviews: [{ uid: '9' }] } };
  for (const emails of [3, 4]) {
    const { error, status } = await client.from('scan_runs')
      .upsert({ ...run, emails_scanned: emails }, { onConflict: 'user_id,run_at' });
    assert.equal(error, null);
    assert.equal(status, emails === 3 ? 201 : 200);
  }
  const runs = await client.from('scan_runs').select('*').eq('user_id', user.id)
    .order('run_at', { ascending: false, nullsFirst: false });
  assert.equal(runs.error, null);
  assert.equal(runs.data.length, 1);
  assert.equal(runs.data[0].run_at, run.run_at);
  assert.equal(runs.data[0].emails_scanned, 4);
  assert.deepEqual(runs.data[0].results_json, run.results_json);

  const flag = { user_id: user.id, uid: 'INBOX::42::job::abc', flag: 'interested', flagged_at: '2026-03-01T09:15:02.417123' };
  assert.equal((await client.from('email_flags').upsert(flag, { onConflict: 'user_id,uid' })).error, null);
  const flags = await client.from('email_flags').select('*').eq('user_id', user.id);
  assert.equal(flags.data[0].flagged_at, flag.flagged_at);
  const removed = await client.from('email_flags').delete().eq('user_id', user.id).eq('uid', flag.uid);
  assert.equal(removed.error, null);
  assert.equal(removed.status, 204);
  assert.deepEqual((await client.from('email_flags').select('*').eq('user_id', user.id)).data, []);

  const correction = { user_id: user.id, uid: '42', subject: '', sender: '', original_category: 'irrelevant',
    correct_category: 'interview', corrected_at: '2026-03-01T09:15:02.417' };
  assert.equal((await client.from('classification_corrections').upsert(correction, { onConflict: 'user_id,uid' })).error, null);
  const corrections = await client.from('classification_corrections').select('*').eq('user_id', user.id);
  assert.equal(corrections.data[0].correct_category, 'interview');
});

test('scout: run row, job upsert, score embedded as one object, single rows, update, feedback', async () => {
  const { client, user } = await signedUpClient();
  const runRow = await client.from('scout_runs').insert({ user_id: user.id, status: 'running' }).select().single();
  assert.equal(runRow.error, null);
  assert.equal(typeof runRow.data.id, 'number');

  const job = { user_id: user.id, dedupe_key: 'acme|it support|denver', source: 'jsearch', title: 'IT Support',
    company: 'Acme', is_remote: false, salary_min: 70000.5, salary_max: null, first_seen_at: '2026-03-01T09:15:02.000Z',
    raw: { job_id: 'x' }, status: 'candidate' };
  const stored = await client.from('scout_jobs').upsert(job, { onConflict: 'user_id,dedupe_key' }).select().single();
  assert.equal(stored.error, null);
  const unscored = await client.from('scout_jobs')
    .upsert({ ...job, dedupe_key: 'other', first_seen_at: '2026-03-02T09:15:02.000Z' }, { onConflict: 'user_id,dedupe_key' })
    .select().single();

  const before = await client.from('scout_scores').select('id').eq('job_id', stored.data.id).limit(1);
  assert.deepEqual(before.data, []);
  const score = { user_id: user.id, job_id: stored.data.id, run_id: runRow.data.id, scored_at: '2026-03-01T10:00:00Z',
    model: 'claude-haiku-4-5-20251001', score: 81, fit_a: 90, fit_b: null, verdict: 'apply', resume_variant: 'it_support',
    reasons: ['a'], red_flags: [], tailoring_tips: ['b'], comp_ok: true };
  const scored = await client.from('scout_scores').upsert(score, { onConflict: 'job_id' }).select();
  assert.equal(scored.error, null);
  for (const id of [stored.data.id, unscored.data.id]) {
    const update = await client.from('scout_jobs').update({ status: 'scored' }).eq('id', id);
    assert.equal(update.error, null);
  }

  const listed = await client.from('scout_jobs').select('*, scout_scores(*)').eq('user_id', user.id).eq('status', 'scored')
    .order('first_seen_at', { ascending: false, nullsFirst: false }).limit(100);
  assert.equal(listed.error, null);
  assert.deepEqual(listed.data.map((row) => row.id), [unscored.data.id, stored.data.id]);
  assert.equal(listed.data[0].scout_scores, null);
  assert.equal(listed.data[1].scout_scores.score, 81);
  assert.deepEqual(listed.data[1].scout_scores.tailoring_tips, ['b']);
  assert.equal(listed.data[1].salary_min, 70000.5);
  assert.deepEqual(listed.data[1].raw, { job_id: 'x' });

  const missing = await client.from('scout_jobs').select('*').eq('id', 999999).single();
  assert.equal(missing.error.code, 'PGRST116');
  assert.equal(missing.status, 406);

  const feedback = await client.from('scout_feedback').insert({ user_id: user.id, job_id: stored.data.id, action: 'applied' });
  assert.equal(feedback.error, null);
  assert.equal(feedback.status, 201);
  const digested = await client.from('scout_jobs').update({ status: 'digested', digested_at: new Date().toISOString() })
    .eq('id', stored.data.id);
  assert.equal(digested.status, 204);
  const finished = await client.from('scout_runs').update({ status: 'ok', finished_at: new Date().toISOString(), scored_count: 1 })
    .eq('id', runRow.data.id).select().single();
  assert.equal(finished.data.status, 'ok');

  const deleted = await client.from('scout_jobs').delete().eq('id', unscored.data.id).select();
  assert.deepEqual(deleted.data.map((row) => row.id), [unscored.data.id]);
});

test('another user sees none of the rows, and signed-out requests are refused', async () => {
  const a = await signedUpClient();
  const b = await signedUpClient();
  await a.client.from('email_flags').upsert({ user_id: a.user.id, uid: 'u1', flag: 'x' }, { onConflict: 'user_id,uid' });
  const seen = await b.client.from('email_flags').select('*').eq('user_id', a.user.id);
  assert.deepEqual(seen.data, []);
  const forged = await b.client.from('email_flags').insert({ user_id: a.user.id, uid: 'u2', flag: 'x' });
  assert.equal(forged.status, 403);
  assert.equal(forged.error.code, '42501');

  await b.client.auth.signOut();
  const anonymous = await newClient().from('email_flags').select('*');
  assert.equal(anonymous.status, 401);
  assert.equal(anonymous.error.code, '42501');
});
