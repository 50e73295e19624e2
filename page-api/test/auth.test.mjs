// authStorage against the real @supabase/supabase-js client and a stand-in auth server on
// 127.0.0.1: a real-size session kept through the session slot's 1,280 units, a restart, the
// refresh that brings it back, and sign-out.
import assert from 'node:assert/strict';
import http from 'node:http';
import {after, before, test} from 'node:test';

import {createClient} from '@supabase/supabase-js';

import * as ombrel from '../ombrel-desktop.js';
import {createStandIn} from '../testing.js';
import {authStandIn} from './auth-standin.mjs';

const auth = authStandIn();
const server = http.createServer(auth.handle);
let base;
before(async () => {
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}`;
});
after(() => server.close());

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
