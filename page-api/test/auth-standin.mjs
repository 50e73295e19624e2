// A stand-in of the auth service's token endpoints for the auth storage tests (node here,
// and the vite dev server of the end-to-end test), with a Google user's real-size session.

const b64url = (v) => Buffer.from(JSON.stringify(v)).toString('base64url');

// The user record a Google sign-in carries: identities and metadata make up most of a session.
export function googleUser(id) {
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

// Answers the token endpoints like the auth service does (under /auth/v1/); each refresh
// token works once. `handle` serves one request; an http server or a dev server's middleware
// hands it on.
export function authStandIn() {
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
  const handle = (req, res) => {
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
  };
  return {handle, seen, live, userId};
}
