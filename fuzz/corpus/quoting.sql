create database `quoted` KEEP 36500;
use quoted;
create table `quoted`.`tb` (ts timestamp, `value` int, `txt` nchar(4));
insert into `quoted`.`tb` values (now, 1, 'ab');
Insert Into tb (ts, `value`) Values (now + 1s, -1);
select `value`, txt from `quoted`.`tb`;
select * from tb limit 1;
