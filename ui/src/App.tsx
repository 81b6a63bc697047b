// The root the module draws into "root".
import { AppShell } from './shell/AppShell';

export function App() {
  return <AppShell />;
}
