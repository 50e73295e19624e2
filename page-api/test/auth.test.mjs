// authStorage against the real @supabase/supabase-js client and a stand-in auth server on
// 127.0.0.1: a real-size session kept through the session slot's 1,280 units, a restart, the
// refresh that brings it back, and sign-out.
import assert from 'node:assert/strict';
import http from 'node:http';
import {after, before, test} from 'node:test';

import {createClient} from '@supabase/supabase-js';

import * as ombrel from '../ombrel-desktop.js';
import {createStandIn} from '../testing.js';

const b64url = (v) => Buffer.from(JSON.stringify(v)).toString('base64url');

// The user record a Google sign-in carries: identities and metadata make up most of a session.
function googleUser(id) {
  const meta = {
    avatar_url: 'https://lh3.googleusercontent.com/a/' + 'A'.repeat(90) + '=s96-c',
    email: 'mina.park@example.com',
    email_verified: true,
    full_name: 'Mina Park',
    iss: 'https://accounts.google.com',
    name: 'Mina Park',
    phone_verified: false,
    picture: 'https://lh3.googleusercontent.com/a/' + 'A'.repeat(90) + '=s96-c',
    provider_id: '1'.repeat(21),
    sub: '1'.repeat(21),
  };
  return {
    id,
    aud: 'authenticated',
    role: 'authenticated',
    email: meta.email,
    email_confirmed_at: '2026-11-02T08:14:55.120934Z',
    phone: '',
    confirmed_at: '2026-11-02T08:14:55.120934Z',
    last_sign_in_at: '2027-01-03T09:00:00.000000Z',
    app_metadata: {provider: 'google', providers: ['google']},
    user_metadata: meta,
    identities: [{
      identity_id: '7c0e1f0a-55b1-4d0e-9a57-8f3b2a6c9d41',
      id: meta.sub,
      user_id: id,
      identity_data: meta,
      provider: 'google',
      last_sign_in_at: '2026-11-02T08:14:55.115Z',
      created_at: '2026-11-02T08:14:55.115Z',
      updated_at: '2027-01-03T09:00:00.000Z',
      email: meta.email,
    }],
    created_at: '2026-11-02T08:14:55.105Z',
    updated_at: '2027-01-03T09:00:00.000Z',
    is_anonymous: false,
  };
}

// Answers the token endpoints like the auth service does; each refresh token works once.
function authServer() {
  const userId = '3f5b8a2e-9c1d-4e7f-b6a0-2d4c8e1f7a93';
  const live = new Set();
  const seen = [];
  let n = 0;
  const issue = () => {
    n += 1;
    const now = Math.floor(Date.now() / 1000);
    const claims = {
      aud: 'authenticated', exp: now + 3600, iat: now, iss: 'http://127.0.0.1/auth/v1',
      sub: userId, email: 'mina.park@example.com', phone: '', role: 'authenticated',
      aal: 'aal1', amr: [{method: 'oauth', timestamp: now}], session_id:
          'c1d2e3f4-a5b6-4c7d-8e9f-0a1b2c3d4e5f', is_anonymous: false,
      app_metadata: {provider: 'google', providers: ['google']},
      user_metadata: googleUser(userId).user_metadata,
    };
    const refresh = `r${n}x` + 'k'.repeat(8);
    live.add(refresh);
    return {
      access_token: `${b64url({alg: 'HS256', typ: 'JWT'})}.${b64url(claims)}.${'s'.repeat(43)}`,
      token_type: 'bearer', expires_in: 3600, expires_at: now + 3600, refresh_token: refresh,
      user: googleUser(userId),
    };
  };
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      const url = new URL(req.url, 'http://127.0.0.1');
      const send = (status, value) => {
        res.writeHead(status, {'Content-Type': 'application/json'});
        res.end(value === undefined ? '' : JSON.stringify(value));
      };
      seen.push(`${req.method} ${url.pathname}${url.search}`);
      if (url.pathname === '/auth/v1/token') {
        const grant = url.searchParams.get('grant_type');
        const args = body ? JSON.parse(body) : {};
        if (grant === 'password') return send(200, issue());
        if (grant === 'refresh_token' && live.delete(args.refresh_token)) {
          return send(200, issue());
        }
        return send(400, {code: 400, error_code: 'refresh_token_not_found',
                          msg: 'Invalid Refresh Token: Refresh Token Not Found'});
      }
      if (url.pathname === '/auth/v1/logout') return send(204);
      if (url.pathname === '/auth/v1/user') return send(200, googleUser(userId));
      send(404, {msg: 'not found'});
    });
  });
  return {server, seen, live, userId};
}

const auth = authServer();
let base;
before(async () => {
  await new Promise((resolve) => auth.server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${auth.server.address().port}`;
});
after(() => auth.server.close());

// Node 20 has no WebSocket of its own; the realtime socket is never opened here.
class NoSocket {}
const client = () => createClient(base, 'anon-key', {
  auth: {storage: ombrel.authStorage(), autoRefreshToken: false, detectSessionInUrl: false},
  realtime: {transport: NoSocket},
});

test('a real-size session survives a restart through the slot and is gone after sign-out',
     async () => {
       const desktop = createStandIn().install();
       try {
         const first = client();
         const {data, error} = await first.auth.signInWithPassword(
             {email: 'mina.park@example.com', password: 'pw'});
         assert.equal(error, null);
         const whole = JSON.stringify(data.session);
         // What the slot would have to hold without the adapter: refused by the store's limit.
         assert.ok(whole.length >= 3113, `session is ${whole.length} characters`);
         assert.ok(whole.length > 1280);
         assert.ok(desktop.sessionValue !== null && desktop.sessionValue.length <= 1280);
         assert.ok(desktop.sessionValue.includes(data.session.refresh_token));
         assert.ok(!desktop.sessionValue.includes(data.session.access_token));

         // The program restarts: a new page, a new client, the same slot.
         const second = client();
         const restored = await second.auth.getSession();
         assert.equal(restored.error, null);
         const back = restored.data.session;
         assert.ok(back, 'session restored');
         assert.equal(back.user.id, auth.userId);
         assert.notEqual(back.refresh_token, data.session.refresh_token);
         assert.ok(back.expires_at * 1000 > Date.now());
         assert.ok(auth.seen.includes('POST /auth/v1/token?grant_type=refresh_token'));
         // The refreshed token replaced the used one in the slot.
         assert.ok(desktop.sessionValue.includes(back.refresh_token));

         await second.auth.signOut();
         assert.equal(desktop.sessionValue, null);
         const third = client();
         assert.equal((await third.auth.getSession()).data.session, null);
       } finally {
         desktop.uninstall();
       }
     });

test('the adapter keeps only its own key in the slot and leaves a foreign record alone',
     async () => {
       const desktop = createStandIn().install();
       try {
         const storage = ombrel.authStorage();
         await storage.setItem('sb-a-auth-token-code-verifier', '"verifier"');
         assert.equal(desktop.sessionValue, null);  // not a session: memory only
         assert.equal(await storage.getItem('sb-a-auth-token-code-verifier'), '"verifier"');
         await storage.setItem('sb-a-auth-token', JSON.stringify({refresh_token: 'rt1'}));
         // Another key's removal, or another adapter's read, does not touch this session.
         await storage.removeItem('sb-b-auth-token');
         assert.ok(desktop.sessionValue.includes('rt1'));
         assert.equal(await ombrel.authStorage().getItem('sb-b-auth-token'), null);
         const restored = JSON.parse(await ombrel.authStorage().getItem('sb-a-auth-token'));
         assert.deepEqual([restored.refresh_token, restored.expires_at], ['rt1', 1]);
         // A slot the adapter did not write (a plain token of an older page) is not a session.
         desktop.sessionValue = 'plain-token';
         assert.equal(await ombrel.authStorage().getItem('sb-a-auth-token'), null);
         await ombrel.authStorage().removeItem('sb-a-auth-token');
         assert.equal(desktop.sessionValue, 'plain-token');
       } finally {
         desktop.uninstall();
       }
     });

test('a refresh token the slot cannot hold fails the write with the store\'s text', async () => {
  const desktop = createStandIn().install();
  try {
    const storage = ombrel.authStorage();
    await assert.rejects(
        storage.setItem('k', JSON.stringify({refresh_token: 'x'.repeat(1300)})),
        (e) => e instanceof ombrel.OmbrelError && /longer than platform limit/.test(e.message));
    assert.equal(desktop.sessionValue, null);
  } finally {
    desktop.uninstall();
  }
});
