// The web app of the end-to-end test: TypeScript on vite, the page API from its package and a
// real auth client keeping its session in the session slot through authStorage.
import {app, authStorage, isDesktop, quit, session} from '@ombrel/desktop';
import {createClient, type Session} from '@supabase/supabase-js';

const out = document.getElementById('out') as HTMLElement;
const report = (name: string, value: unknown): Promise<Response> =>
    fetch(`/report/${name}`, {method: 'POST', body: JSON.stringify(value)});

async function main(): Promise<void> {
  const supabase = createClient(location.origin, 'anon-key', {
    auth: {storage: authStorage(), autoRefreshToken: false, detectSessionInUrl: false},
  });
  const common = {desktop: isDesktop(), version: await app.version(), origin: location.origin};
  const {data, error} = await supabase.auth.getSession();
  if (error) throw error;
  const restored: Session | null = data.session;
  if (restored === null) {
    // The first start: sign in; the whole session is more than the slot holds.
    const signed = await supabase.auth.signInWithPassword(
        {email: 'mina.park@example.com', password: 'e2e'});
    if (signed.error || !signed.data.session) throw signed.error ?? new Error('no session');
    const slot = (await session.get()) ?? '';
    await report('first', {
      ...common,
      whole: JSON.stringify(signed.data.session).length,
      slot: slot.length,
      slotHasRefresh: slot.includes(signed.data.session.refresh_token),
      slotHasAccess: slot.includes(signed.data.session.access_token),
      refreshToken: signed.data.session.refresh_token,
    });
  } else {
    // After the restart: the client refreshed the kept token; then sign-out clears the slot.
    const slotBefore = (await session.get()) ?? '';
    await report('second', {
      ...common,
      userId: restored.user.id,
      email: restored.user.email,
      refreshToken: restored.refresh_token,
      expiresInFuture: (restored.expires_at ?? 0) * 1000 > Date.now(),
      slotHasNewRefresh: slotBefore.includes(restored.refresh_token),
    });
    await supabase.auth.signOut();
    await report('signed-out', {slot: await session.get()});
  }
  out.textContent = 'done';
  // The driver looks at the window (and opens the inspector) before it lets the page quit.
  while ((await fetch('/quit-now').then((r) => r.status, () => 0)) !== 200) {
    await new Promise((r) => setTimeout(r, 200));
  }
  await quit();
}

main().catch((e: unknown) => {
  out.textContent = String(e);
  void report('crash', {error: e instanceof Error ? `${e.message}\n${e.stack ?? ''}` : String(e)});
});
