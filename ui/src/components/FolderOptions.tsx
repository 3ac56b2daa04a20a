import type { Project } from '../bridge/records';
import { folderTree } from '../bridge/format';

/** The folder tree as indented options of a folder choice. */
export function FolderOptions({ projects }: { projects: readonly Project[] }) {
  return <>{folderTree(projects).map(({ project: p, depth }) => <option key={p.id} value={p.id}>{'\u2003'.repeat(depth)}{p.name}</option>)}</>;
}
