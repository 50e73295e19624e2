// The web app's own unit test, as it would use the stand-in and the auth storage adapter.
import {authStorage, session, type AuthStorage} from '../ombrel-desktop.js';
import {createStandIn, type RecordedNotification, type StandIn} from '../testing.js';

export async function standInRound(): Promise<number> {
  const desktop: StandIn = createStandIn({version: '0.9.0', session: null}).install();
  const storage: AuthStorage = authStorage();
  await storage.setItem('sb-x-auth-token', JSON.stringify({refresh_token: 'r'}));
  const back: string | null = await storage.getItem('sb-x-auth-token');
  await storage.removeItem('sb-x-auth-token');
  const slot: string | null = await session.get();
  desktop.offerUpdate({version: '0.10.0', events: [{event: 'Finished'}]});
  const clicked: boolean = desktop.clickNotification('chat-1');
  const sent: RecordedNotification[] = desktop.notifications;
  desktop.uninstall();
  return (back?.length ?? 0) + (slot?.length ?? 0) + sent.length + desktop.badgeCount +
      desktop.attentionRequests + Number(desktop.startAtLogin) + Number(clicked);
}
