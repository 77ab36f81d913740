// The Excel and PDF buttons of a screen's list or report.
import { FileSpreadsheet, FileText } from 'lucide-react';

export interface ExportButtonProps {
  testId: string;
  onClick: () => void;
  /** The icon's size in pixels. */
  iconSize?: number;
}

export function ExcelButton({ testId, onClick, iconSize = 16 }: ExportButtonProps) {
  return (
    <button type="button" className="btn btn-secondary" data-testid={testId} onClick={onClick}>
      <FileSpreadsheet size={iconSize} /> Excel
    </button>
  );
}

export function PdfButton({ testId, onClick, iconSize = 16 }: ExportButtonProps) {
  return (
    <button type="button" className="btn btn-secondary" data-testid={testId} onClick={onClick}>
      <FileText size={iconSize} /> PDF
    </button>
  );
}
