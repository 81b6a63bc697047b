// The operating systems a host can be marked with, in the order the choice shows them: label,
// the short mark on a host's tile and its colour. "generic" has no mark (its tile shows a
// server icon) and takes its label from the dictionary.
export interface OsEntry {
  id: string;
  label: string | null;
  mark: string | null;
  color: string;
}

export const OS_TABLE: readonly OsEntry[] = [
  { id: 'ubuntu', label: 'Ubuntu', mark: 'Ub', color: '#e95420' },
  { id: 'debian', label: 'Debian', mark: 'De', color: '#c70036' },
  { id: 'centos', label: 'CentOS', mark: 'Co', color: '#932279' },
  { id: 'fedora', label: 'Fedora', mark: 'Fe', color: '#3c6eb4' },
  { id: 'redhat', label: 'Red Hat', mark: 'RH', color: '#cc0000' },
  { id: 'arch', label: 'Arch Linux', mark: 'Ar', color: '#1793d1' },
  { id: 'alpine', label: 'Alpine', mark: 'Al', color: '#0d597f' },
  { id: 'suse', label: 'SUSE', mark: 'Su', color: '#30ba78' },
  { id: 'linux', label: 'Linux', mark: 'Lx', color: '#d99e0b' },
  { id: 'freebsd', label: 'FreeBSD', mark: 'BSD', color: '#ab2b28' },
  { id: 'raspberry', label: 'Raspberry Pi', mark: 'Pi', color: '#c51a4a' },
  { id: 'windows', label: 'Windows', mark: 'Win', color: '#0078d4' },
  { id: 'macos', label: 'macOS', mark: 'Mac', color: '#6e6e73' },
  { id: 'docker', label: 'Docker', mark: 'Dk', color: '#2496ed' },
  { id: 'aws', label: 'AWS', mark: 'AWS', color: '#ff9900' },
  { id: 'generic', label: null, mark: null, color: '#64748b' },
];

export function osEntry(id: string): OsEntry | undefined {
  return OS_TABLE.find((entry) => entry.id === id);
}
